// The plug-in's dynamic symbol table holds exactly the two entry points hosts look for.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

TEST (PluginExports, exactlyVSTPluginMainAndMain)
{
    const std::string command = std::string ("nm -D --defined-only ") + VORLANE_PLUGIN_PATH;
    FILE* pipe = popen (command.c_str(), "r");
    ASSERT_NE (pipe, nullptr);

    std::set<std::string> exported;
    char line[1024];
    while (fgets (line, sizeof (line), pipe) != nullptr)
    {
        char address[64], kind[8], name[900];
        if (sscanf (line, "%63s %7s %899s", address, kind, name) == 3
            && (kind[0] == 'T' || kind[0] == 'W' || kind[0] == 'D' || kind[0] == 'B'))
            exported.insert (name);
    }
    ASSERT_EQ (pclose (pipe), 0);

    EXPECT_EQ (exported, (std::set<std::string> { "VSTPluginMain", "main" }));
}

// The plug-in runs on any x86-64 CPU: AVX instructions (VEX-encoded, on xmm or ymm registers)
// appear only in the AVX voice lanes, which are entered only on a CPU that has AVX. Inline code
// shared with the rest (a template, a header function) compiled into that file would put them
// elsewhere too.
TEST (PluginExports, avxInstructionsOnlyInTheAvxVoiceLanes)
{
    const std::string command = std::string ("objdump -d --no-show-raw-insn ") + VORLANE_PLUGIN_PATH;
    FILE* pipe = popen (command.c_str(), "r");
    ASSERT_NE (pipe, nullptr);

    std::string function;
    std::set<std::string> withAvx;
    int avxInLanes = 0;
    char line[4096];
    while (fgets (line, sizeof (line), pipe) != nullptr)
    {
        const std::string text (line);
        if (text.size() > 2 && text.compare (text.size() - 3, 3, ">:\n") == 0)
        {
            function = text.substr (text.find ('<') + 1);
            function.resize (function.size() - 3);
            continue;
        }
        const auto tab = text.find ('\t');
        if (tab == std::string::npos || text.compare (tab + 1, 1, "v") != 0
            || (text.find ("%xmm") == std::string::npos && text.find ("%ymm") == std::string::npos))
            continue;
        if (function.find ("AvxOps") != std::string::npos || function.find ("renderVoiceLanesAvx") != std::string::npos)
            ++avxInLanes;
        else
            withAvx.insert (function);
    }
    ASSERT_EQ (pclose (pipe), 0) << "objdump (binutils) is needed";

    EXPECT_GT (avxInLanes, 100) << "the AVX lanes are in the plug-in";
    EXPECT_TRUE (withAvx.empty()) << "AVX outside the AVX lanes, first in " << *withAvx.begin();
}
