// The exporter's state folder with the Win32 calls, on a real folder: the
// state written whole and read back, a damaged file set aside under its own
// name and kept, and what stands where the state or its folder should be.
#include "WinTestSupport.h"
#include "exporter/State.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace {

using namespace Velkaro;
using namespace Velkaro::Test;

std::string StateOf(int samples) {
    History history(64);
    for (int i = 0; i < samples; ++i) {
        HistoryPoint point;
        point.time = 1700000000 + 15.0 * i;
        point.figures = ProcessFigures{i * 4096, 3, 9, 1 << 20, std::int64_t{1} << 40, 7};
        history.Add(point);
    }
    Exporter::StateWriter writer;
    writer.Add("svc", 42, 1699990000.5, history);
    return writer.Finish();
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

std::vector<std::string> Damaged(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().rfind("histories.state.damaged-", 0) == 0)
            names.push_back(entry.path().filename().string());
    return names;
}

TEST(ExporterStateDir, WritesWholeAndReadsBack) {
    TempDir dir;
    const auto folder = dir.path / "state";
    Exporter::StateDir state(folder.string()); // made where it is missing
    ASSERT_EQ(state.error(), "");
    ASSERT_TRUE(std::filesystem::is_directory(folder));
    std::string warning;
    EXPECT_TRUE(state.Load(&warning).empty()) << "no file yet";
    EXPECT_EQ(warning, "");

    ASSERT_EQ(state.Write(StateOf(3)), "");
    ASSERT_EQ(state.Write(StateOf(5)), ""); // over the first
    EXPECT_EQ(ReadFile(folder / "histories.state"), StateOf(5));
    EXPECT_FALSE(std::filesystem::exists(folder / "histories.state.new"));
    // A file left aside by a write cut short is made afresh.
    Write(folder / "histories.state.new", "left over");
    ASSERT_EQ(state.Write(StateOf(6)), "");

    const auto loaded = Exporter::StateDir(folder.string()).Load(&warning);
    EXPECT_EQ(warning, "");
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].name, "svc");
    EXPECT_EQ(loaded[0].id, 42);
    EXPECT_EQ(loaded[0].points.size(), 6u);
    EXPECT_EQ(loaded[0].points.back().figures.PrivateMemorySize, 5 * 4096);
}

TEST(ExporterStateDir, SetsADamagedFileAsideUnderANameOfItsOwn) {
    TempDir dir;
    Exporter::StateDir state(dir.path.string());
    ASSERT_EQ(state.error(), "");
    const std::string whole = StateOf(4);
    const std::vector<std::string> damages{whole.substr(0, whole.size() / 2), "not a state"};
    for (const std::string& damaged : damages) {
        Write(dir.path / "histories.state", damaged);
        std::string warning;
        EXPECT_TRUE(state.Load(&warning).empty());
        EXPECT_NE(warning.find("is damaged and was not read; set aside as"), std::string::npos)
            << warning;
        EXPECT_FALSE(std::filesystem::exists(dir.path / "histories.state"));
    }
    // Both kept as they were, neither over the other.
    const auto aside = Damaged(dir.path);
    ASSERT_EQ(aside.size(), 2u);
    std::vector<std::string> kept{ReadFile(dir.path / aside[0]), ReadFile(dir.path / aside[1])};
    std::sort(kept.begin(), kept.end());
    std::vector<std::string> expected = damages;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(kept, expected);
}

// A folder where the state file should be is neither read nor replaced; a
// file where the folder should be, or a folder that cannot be made, is
// refused with why.
TEST(ExporterStateDir, RefusesWhatIsNotItsOwn) {
    TempDir dir;
    std::filesystem::create_directory(dir.path / "histories.state");
    Write(dir.path / "histories.state" / "theirs", "theirs");
    Exporter::StateDir state(dir.path.string());
    ASSERT_EQ(state.error(), "");
    std::string warning;
    EXPECT_TRUE(state.Load(&warning).empty());
    EXPECT_NE(state.Write(StateOf(2)), "");
    EXPECT_EQ(ReadFile(dir.path / "histories.state" / "theirs"), "theirs");

    Write(dir.path / "plain", "a file");
    EXPECT_NE(Exporter::StateDir((dir.path / "plain").string()).error(), "");
    EXPECT_EQ(ReadFile(dir.path / "plain"), "a file");
    const std::string missing = Exporter::StateDir((dir.path / "no" / "such").string()).error();
    EXPECT_NE(missing.find("cannot make the folder"), std::string::npos) << missing;
}

} // namespace
