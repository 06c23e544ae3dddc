// The fuzzers' seed corpus, replayed through the same checks.
#include "TestSupport.h"
#include "fuzz/ParserChecks.h"

#include <filesystem>
#include <gtest/gtest.h>

namespace Velkaro::Test {
namespace {

TEST(FuzzCorpus, EverySeedPassesItsParsersChecks) {
    const std::pair<const char*, void (*)(std::string_view)> targets[] = {
        {"stat", Fuzz::CheckStat}, {"status", Fuzz::CheckStatus}, {"name", Fuzz::CheckName}};
    for (const auto& [folder, check] : targets) {
        int seeds = 0;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::string(FUZZ_CORPUS_DIR) + "/" + folder)) {
            SCOPED_TRACE(entry.path().string());
            check(ReadFile(entry.path()));
            ++seeds;
        }
        EXPECT_GT(seeds, 0) << folder;
    }
}

} // namespace
} // namespace Velkaro::Test
