// Builds without libFuzzer (the gcc trees): runs the target once over every file of the
// directories and files named on the command line, so the seed corpora and the crash
// regressions among them run under CTest in the normal and the sanitizer builds.
#include "FuzzSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerInitialize (int* argc, char*** argv) __attribute__ ((weak));

int main (int argc, char** argv)
{
    if (LLVMFuzzerInitialize != nullptr)
        LLVMFuzzerInitialize (&argc, &argv);

    std::vector<std::filesystem::path> inputs;
    for (int i = 1; i < argc; ++i)
    {
        const std::filesystem::path path (argv[i]);
        if (std::filesystem::is_directory (path))
        {
            for (const auto& entry : std::filesystem::directory_iterator (path))
                if (entry.is_regular_file())
                    inputs.push_back (entry.path());
        }
        else if (std::filesystem::is_regular_file (path))
        {
            inputs.push_back (path);
        }
        else
        {
            std::fprintf (stderr, "no such corpus: %s\n", argv[i]);
            return 2;
        }
    }
    std::sort (inputs.begin(), inputs.end());

    if (inputs.empty())
    {
        std::fprintf (stderr, "no inputs to replay\n");
        return 2;
    }

    for (const auto& path : inputs)
    {
        std::ifstream file (path, std::ios::binary);
        const std::vector<char> bytes ((std::istreambuf_iterator<char> (file)), std::istreambuf_iterator<char>());

        // An exactly sized heap copy, so a sanitizer sees any read past the input's end.
        std::vector<uint8_t> exact (bytes.begin(), bytes.end());
        std::fprintf (stderr, "replaying %s (%zu bytes)\n", path.filename().c_str(), exact.size());
        LLVMFuzzerTestOneInput (exact.empty() ? nullptr : exact.data(), exact.size());
    }

    std::printf ("replayed %zu inputs\n", inputs.size());
    return 0;
}
