// Sample metadata: any bytes as a ".vyks" file beside the content's generated
// samples, looked up the way regions look their samples up; a record that
// loads is then read through a data source in every way a player reads one
// (each of its loops, forwards and backwards), and its loop and slice
// helpers are asked. What is read must be finite.

#include "FuzzSupport.h"

#include "src/products/vykEngine/VykExpansion.h"
#include "src/products/vykEngine/sampler/SampleMetaData.h"
#include "src/products/vykEngine/sampler/sampleDataSource.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

constexpr size_t kBlockFrames = 2048;
constexpr int kBlocks = 6;

void checkFinite(const std::vector<float>& block) {
    for (float v : block)
        if (!std::isfinite(v)) {
            std::fprintf(stderr, "fuzz: a data source delivered a sample that is not finite\n");
            std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        FuzzSupport::silenceAlerts();
        const std::string f = FuzzSupport::scratch() + "/metadata/Content.vykz/";
        FuzzSupport::copyGeneratedSamples(f);
        return f;
    }();
    static Vyk::VykExpansion expansion(nullptr, folder);
    FuzzSupport::writeFile(folder + "samples/Fuzzed.vyks", FuzzSupport::text(data, size));
    Vyk::SampleMetaData::clearRegistry();
    const Vyk::SampleMetaData* meta = Vyk::SampleMetaData::lookupMetaData(&expansion, "samples/Fuzzed.vyks", true);
    if (!meta || Vyk::SampleMetaData::lookupMetaData("samples/Fuzzed.vyks") != meta) return 0;
    FuzzSupport::reached();

    for (size_t i = 0; i < meta->getNumLoops() && i < 8; ++i) {
        uint32_t start = 0, end = 0;
        meta->getLoopPoints(i, start, end);
    }
    uint32_t position = meta->numFrames / 2;
    meta->snapToHitpoint(&position, true);

    Vyk::RawDataSource source;
    const int loops = int(std::min<size_t>(meta->getNumLoops(), 4));
    std::vector<float> block(kBlockFrames * std::max<uint32_t>(1, meta->numChannels));
    for (int loop = -1; loop <= loops; ++loop) {
        for (bool reverse : {false, true}) {
            if (!source.setFileSource(meta, expansion.getFileSystem())) return 0;
            source.reverse = reverse;
            source.setLoopIndex(loop);
            source.seek(reverse ? source.endFrame : 0);
            for (int b = 0; b < kBlocks; ++b) {
                source.getSamplesWithLoop(block.data(), kBlockFrames);
                checkFinite(block);
            }
            source.release();
        }
    }
    return 0;
}
