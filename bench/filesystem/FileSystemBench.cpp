// Content file systems: how long reading the entry table of a large packed
// archive takes, and how fast a handle reads, packed against the folder
// form's plain stdio handle (the reference).

#include "src/products/vykEngine/filesystem/PhysicalFileSystem.h"
#include "src/products/vykEngine/filesystem/VirtualFileSystem.h"

#include "support/TempDir.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const size_t kReadSize = 32u << 20;

// One folder and archive for the whole run: a table of 10 000 entries, and
// a 32 MB entry (plus the same bytes as a plain file).
struct Fixture {
    TestSupport::TempDir dir;
    std::string tableArchive = dir.file("table.vykz");
    std::string readArchive = dir.file("read.vykz");

    Fixture() {
        if (!Vyk::VirtualFileSystem::writeArchiveHeader(tableArchive)) throw std::runtime_error("archive");
        FILE* f = std::fopen(tableArchive.c_str(), "ab");
        std::vector<unsigned char> data(64, 0x5a);
        for (int i = 0; i < 10000; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "samples/group%03d/sample%05d.vykr", i / 100, i);
            const uint32_t word = uint32_t(i);
            const uint32_t words[3] = {word, 0, word ^ Vyk::VirtualFileSystem::kEntryConstant};
            const uint16_t length = uint16_t(std::strlen(name));
            const unsigned char flag = 0;
            const int32_t size = int32_t(data.size());
            std::fwrite(words, 4, 3, f);  // little-endian machine
            std::fwrite(&length, 2, 1, f);
            std::fwrite(name, 1, length, f);
            std::fwrite(&flag, 1, 1, f);
            std::fwrite(&size, 4, 1, f);
            std::fwrite(data.data(), 1, data.size(), f);
        }
        std::fclose(f);

        std::string bytes(kReadSize, '\0');
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 131);
        dir.write("source/big.vykr", bytes);
        // Both forms are written the same way (1024-byte pieces), so the
        // page cache holds them alike and only the handles differ.
        Vyk::PhysicalFileSystem source(dir.file("source"));
        if (!Vyk::VirtualFileSystem::writeArchiveHeader(readArchive)) throw std::runtime_error("archive");
        if (!Vyk::VirtualFileSystem(readArchive).copyAllFilesFrom(&source, {})) throw std::runtime_error("pack");
        Vyk::PhysicalFileSystem(dir.file("folder")).createDirectory("");
        if (!Vyk::PhysicalFileSystem(dir.file("folder")).copyAllFilesFrom(&source, {}))
            throw std::runtime_error("copy");
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void BM_TableScan10000Entries(benchmark::State& state) {
    const std::string& path = fixture().tableArchive;
    for (auto _ : state) {
        Vyk::VirtualFileSystem fs(path);
        if (fs.getNumEntries() != 10000) state.SkipWithError("entries missing");
        benchmark::DoNotOptimize(fs);
    }
    state.counters["entries/s"] = benchmark::Counter(10000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_TableScan10000Entries)->Unit(benchmark::kMillisecond);

void readThrough(benchmark::State& state, const Vyk::FileSystem& fs) {
    std::unique_ptr<Vyk::FileSystem::Handle> handle(fs.fopen("big.vykr", "rb"));
    if (!handle) {
        state.SkipWithError("cannot open");
        return;
    }
    std::vector<char> buffer(size_t(state.range(0)));
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        handle->rewind();
        size_t total = 0;
        while (size_t got = handle->fread(buffer.data(), 1, buffer.size())) total += got;
        if (total != kReadSize) state.SkipWithError("short read");
        benchmark::DoNotOptimize(buffer.data());
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    const double bytes = double(kReadSize) * double(state.iterations());
    state.SetBytesProcessed(int64_t(bytes));
    state.counters["MB_per_s"] = seconds > 0 ? bytes / 1e6 / seconds : 0;
}

void BM_ReadPackedHandle(benchmark::State& state) {
    Vyk::VirtualFileSystem fs(fixture().readArchive);
    readThrough(state, fs);
}
BENCHMARK(BM_ReadPackedHandle)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

// The reference: the same bytes through the folder form's stdio handle.
void BM_ReadFolderHandle(benchmark::State& state) {
    Vyk::PhysicalFileSystem fs(fixture().dir.file("folder"));
    readThrough(state, fs);
}
BENCHMARK(BM_ReadFolderHandle)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
