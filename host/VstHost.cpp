// The host library lands here.
