// Laying out a megabyte of text as wrapped lines (the page text block's
// multi-line text with its text lines, 400 pixels wide, 16 pixels a line):
// in paragraphs of about 600 bytes with bullets and headers, and as one
// paragraph without line feeds. Reports the time per megabyte and the lines
// made.
#include "vstguicontrols/controls/miniWebPage/miniWebPageItems.h"
#include "vstguicontrols/controls/simpleMultiLineText.h"

#include "patterns/Singleton.h"
#include "platform/vstgui/uicontext.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using Text = Corvane::SimpleMultiLineText<Corvane::CustomClassName, Corvane::MiniWebPage::CustomTextLine>;

std::string megabyte(bool paragraphs) {
    static const char* words[] = {"plum", "rose", "filter", "envelope", "a", "resonance", "of", "the", "voice",
                                  "layer", "sample", "and", "modulation", "to", "wheel"};
    std::string text;
    std::size_t paragraph = 0;
    for (unsigned i = 0; text.size() < (1u << 20); ++i) {
        if (paragraphs && paragraph > 600) {
            text += '\n';
            paragraph = 0;
            if (i % 7 == 0) text += "* ";
            else if (i % 11 == 0) text += "= ";
        }
        const std::string word = words[(i * 7u + i / 3u) % 15u];
        text += word;
        text += ' ';
        paragraph += word.size() + 1;
    }
    return text;
}

void layOut(benchmark::State& state, bool paragraphs) {
    VSTGUI::UIContext::Guard guard;
    const std::string text = megabyte(paragraphs);
    std::size_t lines = 0;
    for (auto _ : state) {
        auto* block = new Text();
        block->lineRect = VSTGUI::CRect(0, 0, 400, 16);
        block->addText(text, true);
        lines = block->getNbViews();
        state.PauseTiming();
        block->forget();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
    state.counters["lines"] = double(lines);
    Corvane::Housekeeper::cleanup();
}

void megabyteInParagraphs(benchmark::State& state) { layOut(state, true); }
void megabyteInOneParagraph(benchmark::State& state) { layOut(state, false); }

BENCHMARK(megabyteInParagraphs)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(megabyteInOneParagraph)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
