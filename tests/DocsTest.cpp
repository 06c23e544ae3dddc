// The README and the pages of docs/: the example commands run as written and
// print the text the pages show, and every link between the pages leads to a
// file and a heading that exist.
#include "TestSupport.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <unistd.h>

namespace Velkaro::Test {
namespace {

namespace fs = std::filesystem;

const fs::path Source = VELKARO_SOURCE_DIR;
constexpr const char* Python = "/usr/bin/python3";

// A page's fenced blocks, each as its lines, without the fences.
std::vector<std::vector<std::string>> FencedBlocks(const std::string& page) {
    std::vector<std::vector<std::string>> blocks;
    bool inside = false;
    for (const std::string& line : Lines(page)) {
        if (line.rfind("```", 0) == 0) {
            inside = !inside;
            if (inside) blocks.emplace_back();
        } else if (inside) {
            blocks.back().push_back(line);
        }
    }
    return blocks;
}

// The first block of the page whose first line begins with prefix.
std::vector<std::string> BlockStarting(const fs::path& page, const std::string& prefix) {
    for (auto& block : FencedBlocks(ReadFile(page)))
        if (!block.empty() && block.front().rfind(prefix, 0) == 0) return block;
    ADD_FAILURE() << page << " shows no block beginning with \"" << prefix << "\"";
    return {};
}

// A command as a page writes it in a shell block, found by a part of it: its
// words without the comment, and the exit status the comment promises ("exit
// status 3", "exit 0").
struct ShownCommand {
    std::vector<std::string> words;
    int status = -1;
};
ShownCommand CommandShown(const fs::path& page, const std::string& part) {
    for (const auto& block : FencedBlocks(ReadFile(page))) {
        for (const std::string& line : block) {
            if (line.find(part) == std::string::npos) continue;
            ShownCommand shown;
            const auto hash = line.find('#');
            std::smatch exit;
            const std::string comment = hash == std::string::npos ? "" : line.substr(hash);
            if (std::regex_search(comment, exit, std::regex("exit (?:status )?([0-9])")))
                shown.status = std::stoi(exit[1]);
            std::istringstream words(line.substr(0, hash));
            for (std::string word; words >> word;)
                shown.words.push_back(word);
            return shown;
        }
    }
    ADD_FAILURE() << page << " shows no command with \"" << part << "\"";
    return {};
}

// Runs a shown velkaro-report command in dir with the built program; its
// exit status must be the one the page promises. Returns its standard output.
std::string RunShown(const ShownCommand& shown, const TempDir& dir) {
    if (shown.words.empty()) return {};
    EXPECT_EQ(fs::path(shown.words.front()).filename(), "velkaro-report");
    std::vector<std::string> argv = shown.words;
    argv.front() = VELKARO_REPORT_BINARY;
    Command report(argv, dir.path());
    EXPECT_EQ(report.Wait(60s), shown.status) << report.Stderr();
    return report.Stdout();
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

// A shortened copy of a program's text: its lines other than "..." stand in
// the text in the same order, each run of them on consecutive lines.
void ExpectExcerptOf(const std::vector<std::string>& excerpt, const std::string& text) {
    const std::vector<std::string> lines = Lines(text);
    std::size_t at = 0;
    std::vector<std::string> run;
    const auto findRun = [&] {
        if (run.empty()) return;
        const auto found = std::search(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(),
                                       run.begin(), run.end());
        EXPECT_TRUE(found != lines.end()) << "not in the program's text, in this order:\n"
                                          << Joined(run) << "\nthe text:\n"
                                          << text;
        if (found != lines.end()) at = static_cast<std::size_t>(found - lines.begin()) + run.size();
        run.clear();
    };
    for (const std::string& line : excerpt) {
        if (line == "...")
            findRun();
        else
            run.push_back(line);
    }
    findRun();
}

class DocsExamples : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(Python, X_OK) != 0)
            GTEST_SKIP() << Python
                         << " is missing: docs/demo-logs.py cannot write the example logs";
        Command demo({Python, Source / "docs/demo-logs.py"}, dir.path());
        ASSERT_EQ(demo.Wait(60s), 0) << demo.Stderr();
    }
    TempDir dir;
};

TEST_F(DocsExamples, ReportOfTheDemoLogIsTheTextShown) {
    const fs::path readme = Source / "README.md", page = Source / "docs/verdict.md";
    const std::string full = RunShown(CommandShown(page, "velkaro-report demo.csv"), dir);
    EXPECT_EQ(full, Joined(BlockStarting(page, "Velkaro report:")));
    const std::string shortened = RunShown(CommandShown(readme, "velkaro-report demo.csv"), dir);
    EXPECT_EQ(shortened, full);
    ExpectExcerptOf(BlockStarting(readme, "PROCESS       ID"), shortened);
}

TEST_F(DocsExamples, ComparisonOfTheDemoRunsIsTheTextShown) {
    const fs::path readme = Source / "README.md", page = Source / "docs/verdict.md";
    const std::string full = RunShown(CommandShown(page, "velkaro-report --compare"), dir);
    EXPECT_EQ(full, Joined(BlockStarting(page, "Velkaro comparison:")));
    const std::string shortened = RunShown(CommandShown(readme, "velkaro-report --compare"), dir);
    ExpectExcerptOf(BlockStarting(readme, "PROCESS       FIGURE"), shortened);
}

// A heading's anchor as the pages' host makes it: lower case, spaces become
// hyphens, punctuation other than hyphens and underscores goes.
std::string Anchor(std::string heading) {
    std::string anchor;
    for (const char c : heading) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x80 || std::isalnum(u) || c == '-' || c == '_')
            anchor += static_cast<char>(std::tolower(u));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

// The anchors of a page's headings; a repeated one gets "-1", "-2", ...
std::set<std::string> Anchors(const fs::path& page) {
    std::set<std::string> anchors;
    std::map<std::string, int> seen;
    bool code = false;
    for (const std::string& line : Lines(ReadFile(page))) {
        if (line.rfind("```", 0) == 0) code = !code;
        if (code || line.rfind('#', 0) != 0) continue;
        const auto text = line.find_first_not_of('#');
        if (text == std::string::npos || line[text] != ' ') continue;
        const std::string anchor = Anchor(line.substr(text + 1));
        const int count = seen[anchor]++;
        anchors.insert(count == 0 ? anchor : anchor + "-" + std::to_string(count));
    }
    return anchors;
}

std::vector<fs::path> Pages() {
    std::vector<fs::path> pages{Source / "README.md"};
    for (const auto& entry : fs::directory_iterator(Source / "docs"))
        if (entry.path().extension() == ".md") pages.push_back(entry.path());
    return pages;
}

TEST(Docs, EveryLinkLeadsToAFileAndAHeading) {
    const std::regex link(R"(\]\(([^)\s]+)\))");
    std::set<fs::path> linkedFromReadme;
    for (const fs::path& page : Pages()) {
        std::string prose;
        bool code = false;
        for (const std::string& line : Lines(ReadFile(page))) {
            if (line.rfind("```", 0) == 0) code = !code;
            if (!code) prose += line + "\n";
        }
        for (std::sregex_iterator it(prose.begin(), prose.end(), link), end; it != end; ++it) {
            const std::string target = (*it)[1];
            if (target.find("://") != std::string::npos) continue;
            const auto hash = target.find('#');
            const std::string file = target.substr(0, hash);
            const fs::path resolved =
                file.empty() ? page : (page.parent_path() / file).lexically_normal();
            SCOPED_TRACE(page.filename().string() + ": " + target);
            EXPECT_TRUE(fs::exists(resolved));
            if (hash != std::string::npos && fs::exists(resolved)) {
                EXPECT_TRUE(Anchors(resolved).count(target.substr(hash + 1)));
            }
            if (page.filename() == "README.md") linkedFromReadme.insert(resolved);
        }
    }
    for (const fs::path& page : Pages()) {
        if (page.filename() != "README.md") {
            EXPECT_TRUE(linkedFromReadme.count(page.lexically_normal()))
                << page << " is not linked from the README";
        }
    }
}

} // namespace
} // namespace Velkaro::Test
