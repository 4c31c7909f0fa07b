// The installation's "config.properties": any bytes as the file. Its text
// must come back exactly through the writer (what was read is what is
// written and read again), and an instance is built on it the way a host
// builds one (the instance reads the file and writes it back when the last
// instance goes).

#include "FuzzSupport.h"

#include "src/vstkit/Configuration.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text = FuzzSupport::text(data, size);
    const std::map<std::string, std::string> properties = Corvane::Configuration::fromText(text);
    const std::string written = Corvane::Configuration::toText(properties);
    if (Corvane::Configuration::fromText(written) != properties) {
        std::fprintf(stderr, "fuzz: the properties read back from their own text differ\n");
        std::abort();
    }

    if (!properties.empty()) FuzzSupport::reached();
    FuzzSupport::writeFile(FuzzSupport::contentCopy() + "config.properties", text);
    FuzzSupport::Instance instance(0);
    return 0;
}
