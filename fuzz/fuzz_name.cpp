// libFuzzer target for the name parser.
#include "ParserChecks.h"

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
    Velkaro::Fuzz::CheckName(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
