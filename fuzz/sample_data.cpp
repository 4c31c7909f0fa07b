// Sample data: any bytes as a ".vykr" file, read in each stored encoding the
// metadata may name (32-bit float, integer PCM of 8, 16 and 24 bits; one to
// eight channels; the first byte chooses), with a loop and its crossfade,
// forwards and backwards, as a player's data source reads it. Every sample
// delivered must be finite: a NaN or an infinity in the data plays as
// silence.

#include "FuzzSupport.h"

#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

struct Encoding {
    int tag, bits, channels;
};
// In this order in fuzz/SampleSeeds.cmake too.
const Encoding kEncodings[] = {{3, 32, 1}, {3, 32, 2}, {3, 32, 8}, {1, 24, 1}, {1, 16, 2}, {1, 8, 4}, {1, 16, 1}};

constexpr size_t kBlockFrames = 512;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        FuzzSupport::silenceAlerts();
        // The content folder exists before the expansion opens it: an
        // expansion on a path that is not there has no file system, and
        // no data source would ever open.
        const std::string f = FuzzSupport::scratch() + "/data/Content.vykz/";
        std::filesystem::create_directories(f + "samples");
        return f;
    }();
    static Vyk::VykExpansion expansion(nullptr, folder);
    if (size == 0) return 0;
    const Encoding& e = kEncodings[data[0] % (sizeof kEncodings / sizeof kEncodings[0])];
    const size_t frameSize = size_t(e.bits / 8 * e.channels);
    // The metadata claims twice the frames the data holds (at least some):
    // the length is believed as far as the data bears it out.
    const size_t frames = std::max<size_t>(64, 2 * (size - 1) / frameSize);
    const std::string meta = "{\"k\":60,\"f\":" + std::to_string(e.tag) + ",\"r\":44100,\"d\":" +
                             std::to_string(e.bits) + ",\"c\":" + std::to_string(e.channels) + ",\"e\":" +
                             std::to_string(frames) + ",\"t\":0,\"v\":0,\"n\":\"f\",\"p\":\"Fuzzed.vykr\",\"l\":[{\"s\":" +
                             std::to_string(frames / 4) + ",\"l\":" + std::to_string(frames / 4) + ",\"x\":" +
                             std::to_string(frames / 8) + ",\"m\":" + std::to_string(data[0] >> 7) + "}]}";
    FuzzSupport::writeFile(folder + "samples/Fuzzed.vykr", FuzzSupport::text(data + 1, size - 1));
    FuzzSupport::writeFile(folder + "samples/Fuzzed.vyks", meta);
    Vyk::SampleMetaData::clearRegistry();
    const Vyk::SampleMetaData* record = Vyk::SampleMetaData::lookupMetaData(&expansion, "samples/Fuzzed.vyks", true);

    Vyk::RawDataSource source;
    std::vector<float> block(kBlockFrames * size_t(e.channels));
    for (int loop : {-1, 0}) {
        for (bool reverse : {false, true}) {
            if (!source.setFileSource(record, expansion.getFileSystem())) return 0;
            if (loop == -1 && !reverse) FuzzSupport::reached();
            source.reverse = reverse;
            source.setLoopIndex(loop);
            source.seek(reverse ? source.endFrame : 0);
            for (int b = 0; b < 4; ++b) {
                source.getSamplesWithLoop(block.data(), kBlockFrames);
                for (float v : block)
                    if (!std::isfinite(v)) {
                        std::fprintf(stderr, "fuzz: sample data read as a value that is not finite\n");
                        std::abort();
                    }
            }
            source.release();
        }
    }
    return 0;
}
