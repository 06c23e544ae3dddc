// velkaro as installed: --help and --version answer on standard output
// whether or not there is a display, and the window module is found from the
// executable's own folder, beside it or in the private library folder, never
// through the library search path.
#include "TestSupport.h"
#include "velkaro/Version.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <unistd.h>

namespace Velkaro::Test {
namespace {

namespace fs = std::filesystem;

struct InfoCase {
    std::string arg;
    std::string start; // what standard output begins with
};

TEST(InstalledCommandLine, HelpAndVersionAnswerOnStandardOutputWithOrWithoutADisplay) {
    const std::vector<InfoCase> cases{
        {"--help", "usage: velkaro "},
        {"-h", "usage: velkaro "},
        {"--version", std::string("velkaro ") + Velkaro::Version + "\n"},
    };
    for (const InfoCase& c : cases) {
        for (const std::vector<std::string>& env :
             {std::vector<std::string>{"PATH=/usr/bin:/bin"},
              {"PATH=/usr/bin:/bin", "DISPLAY=:999", "QT_QPA_PLATFORM=xcb"}}) {
            SCOPED_TRACE(c.arg + " with " + env.back());
            Command velkaro({VelkaroPath(), c.arg}, {}, env);
            EXPECT_EQ(velkaro.Wait(), 0) << velkaro.Stderr();
            EXPECT_EQ(velkaro.Stdout().substr(0, c.start.size()), c.start);
            EXPECT_EQ(velkaro.Stderr(), "");
        }
    }
    Command report({VELKARO_REPORT_BINARY, "--version"});
    EXPECT_EQ(report.Wait(), 0);
    EXPECT_EQ(report.Stdout(), std::string("velkaro-report ") + Velkaro::Version + "\n");
}

// A copy of velkaro at bin (relative to a folder), with the stand-in module
// at module (relative too, empty for none).
struct Layout {
    std::string name;
    std::string bin;
    std::string module;
    std::vector<std::string> args;
    bool found;
};

TEST(InstalledCommandLine, TheWindowModuleIsFoundFromTheExecutablesOwnFolderOnly) {
    const std::string installed = std::string("bin/") + VELKARO_MODULE_FROM_BIN;
    const std::vector<Layout> layouts{
        {"build tree: beside the executable", "bin", "bin", {}, true},
        {"installed: the private library folder", "bin", installed, {}, true},
        {"one argument other than --help or --version", "bin", installed, {"-v"}, true},
        {"four arguments", "bin", "bin", {"a", "b", "c", "d"}, true},
        {"the module only on the library search path", "bin", "", {}, false},
        {"the module one folder too high", "bin", ".", {}, false},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        TempDir dir;
        const fs::path bin = fs::path(dir.path()) / layout.bin;
        fs::create_directories(bin);
        fs::copy_file(VelkaroPath(), bin / "velkaro");
        if (!layout.module.empty()) {
            const fs::path folder = (fs::path(dir.path()) / layout.module).lexically_normal();
            fs::create_directories(folder);
            fs::copy_file(FAKE_WINDOW_MODULE, folder / "libvelkaro-ui.so");
        }
        std::vector<std::string> argv{(bin / "velkaro").string()};
        argv.insert(argv.end(), layout.args.begin(), layout.args.end());
        // The library search path holds a module, which must never be taken.
        const std::string searchPath = fs::path(FAKE_WINDOW_MODULE).parent_path().string();
        Command velkaro(argv, dir.path(),
                        {"PATH=/usr/bin:/bin", "DISPLAY=:999", "LD_LIBRARY_PATH=" + searchPath});
        if (layout.found) {
            EXPECT_EQ(velkaro.Wait(), 0) << velkaro.Stderr();
            std::string said = "stand-in window:";
            for (const std::string& arg : layout.args)
                said += " " + arg;
            EXPECT_EQ(velkaro.Stdout(), said + "\n");
        } else {
            EXPECT_EQ(velkaro.Wait(), 1);
            EXPECT_EQ(velkaro.Stdout(), "");
            EXPECT_NE(velkaro.Stderr().find("velkaro: cannot open the window: libvelkaro-ui.so "
                                            "is neither in " +
                                            bin.string()),
                      std::string::npos)
                << velkaro.Stderr();
        }
    }
}

// Where /proc is missing the program cannot tell its own folder: it loads no
// module at all, least of all one from the current folder.
TEST(InstalledCommandLine, WithoutItsOwnFolderNoModuleIsLoaded) {
    if (::geteuid() != 0 || ::access("/usr/bin/unshare", X_OK) != 0)
        GTEST_SKIP() << "hiding /proc needs root and unshare";
    TempDir dir;
    const fs::path bin = fs::path(dir.path()) / "bin";
    const fs::path modules = (bin / VELKARO_MODULE_FROM_BIN).lexically_normal();
    const fs::path here = fs::path(dir.path()) / "here";
    for (const fs::path& folder : {bin, modules, here})
        fs::create_directories(folder);
    fs::copy_file(VelkaroPath(), bin / "velkaro");
    fs::copy_file(FAKE_WINDOW_MODULE, modules / "libvelkaro-ui.so");
    fs::copy_file(FAKE_WINDOW_MODULE, here / "libvelkaro-ui.so");
    Command velkaro({"/usr/bin/unshare", "-m", "/bin/sh", "-c",
                     "mount -t tmpfs none /proc && exec " + (bin / "velkaro").string()},
                    here.string(), {"PATH=/usr/bin:/bin", "DISPLAY=:999"});
    EXPECT_EQ(velkaro.Wait(), 1) << velkaro.Stderr();
    EXPECT_EQ(velkaro.Stdout(), "") << "a module ran";
    EXPECT_NE(velkaro.Stderr().find("velkaro: cannot open the window: the program's own folder "
                                    "cannot be told"),
              std::string::npos)
        << velkaro.Stderr();
}

TEST(InstalledCommandLine, ALinkToTheExecutableFindsTheModuleOfTheExecutable) {
    TempDir dir;
    const fs::path bin = fs::path(dir.path()) / "bin";
    const fs::path modules = (bin / VELKARO_MODULE_FROM_BIN).lexically_normal();
    fs::create_directories(bin);
    fs::create_directories(modules);
    fs::copy_file(VelkaroPath(), bin / "velkaro");
    fs::copy_file(FAKE_WINDOW_MODULE, modules / "libvelkaro-ui.so");
    fs::create_directories(fs::path(dir.path()) / "elsewhere");
    fs::create_symlink(bin / "velkaro", fs::path(dir.path()) / "elsewhere/velkaro");
    Command velkaro({dir / "elsewhere/velkaro"}, dir.path(),
                    {"PATH=/usr/bin:/bin", "DISPLAY=:999"});
    EXPECT_EQ(velkaro.Wait(), 0) << velkaro.Stderr();
    EXPECT_EQ(velkaro.Stdout(), "stand-in window:\n");
}

} // namespace
} // namespace Velkaro::Test
