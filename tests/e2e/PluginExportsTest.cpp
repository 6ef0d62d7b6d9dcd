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
