// Cost of one control tick of a voice's modulation: applyModulations() on a
// target with N links from a handful of modulator voices. Reported per tick
// (the time column) and per link ("per_link"). Two layouts: the links spread
// over N parameters (one link each, the usual case), and all N links on one
// parameter (the base value read once, the links folded in turn).
#include "src/vstkit/Modulation.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

using namespace Corvane;

namespace {

constexpr int kParams = 64;
constexpr int kSources = 4;

class Source : public ModulationSource {
public:
    explicit Source(float v) : _v(v) {}
    float getModulationValue(int) override { return _v; }
    void tick() override { _v = _v > 0.99f ? 0.0f : _v + 0.01f; }

private:
    float _v;
};

class Target : public ModulationTarget {
public:
    Target() {
        setNumParams(kParams);
        for (int i = 0; i < kParams; ++i)
            _base[i] = float(i) / kParams;
    }
    ~Target() override { deleteAllModulationLinks(); }
    float getBaseParameterValue(int p) const override { return _base[p]; }
    bool isParameterBipolar(int p) const override { return p % 2 == 1; }

private:
    float _base[kParams];
};

void applyLinks(benchmark::State& state, bool onOneParameter) {
    const int links = int(state.range(0));
    std::vector<std::unique_ptr<Source>> sources;
    for (int i = 0; i < kSources; ++i)
        sources.push_back(std::make_unique<Source>(0.2f * float(i)));
    auto target = std::make_unique<Target>();
    for (int i = 0; i < links; ++i) {
        auto* link = new ModulationLink(sources[i % kSources].get(), target.get(),
                                        onOneParameter ? 0 : i % kParams, 0, "");
        link->linkType = static_cast<LinkType>(i % 4);
        link->amount = 0.5f;
    }
    for (auto _ : state) {
        for (auto& s : sources)
            s->tick();
        target->applyModulations();
        benchmark::DoNotOptimize(target->getModulatedParameterValue(0));
    }
    state.counters["per_link"] = benchmark::Counter(double(state.iterations()) * links,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    target.reset();
}

}  // namespace

static void BM_ApplyLinks_OnePerParameter(benchmark::State& state) { applyLinks(state, false); }
static void BM_ApplyLinks_AllOnOneParameter(benchmark::State& state) { applyLinks(state, true); }

BENCHMARK(BM_ApplyLinks_OnePerParameter)->Arg(1)->Arg(4)->Arg(16)->Arg(64);
BENCHMARK(BM_ApplyLinks_AllOnOneParameter)->Arg(1)->Arg(4)->Arg(16)->Arg(64);

BENCHMARK_MAIN();
