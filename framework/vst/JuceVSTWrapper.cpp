// The wrapper lands here.
