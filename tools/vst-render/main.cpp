// vst-render: renders MIDI through a VST 2.4 plug-in into a WAV file, offline.
// Exit status 0 on success; 1 when the render fails, 2 for a bad command
// line; in both cases with a one-line message on stderr.

#include "tools/vst-render/Options.h"
#include "tools/vst-render/PluginHost.h"
#include "tools/vst-render/Timeline.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

using namespace VstRender;

namespace {

std::string readWholeFile(const std::string& path, const char* what) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw RenderError(std::string("cannot read ") + what + " " + path + ": " + std::strerror(errno));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) throw RenderError(std::string("cannot read ") + what + " " + path);
    return text.str();
}

void writeWholeFile(const std::string& path, const std::string& bytes, const char* what) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    out.close();
    if (!out) throw RenderError(std::string("cannot write ") + what + " " + path + ": " + std::strerror(errno));
}

void requireFile(const std::string& path, const char* what) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        throw RenderError(std::string(what) + " " + path + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw RenderError(std::string(what) + " " + path + " is not a file");
}

// The WAV file is written under a temporary name next to its destination and
// renamed into place only when the render succeeded: a failed render leaves
// an existing file untouched.
class OutputFile {
public:
    explicit OutputFile(const std::string& path) : _path(path), _temporary(path + ".XXXXXX") {
        _fd = mkstemp(_temporary.data());
        if (_fd < 0) throw RenderError("cannot write " + path + ": " + std::strerror(errno));
        const mode_t mask = umask(0);
        umask(mask);
        fchmod(_fd, 0666 & ~mask);
    }
    ~OutputFile() {
        if (_file) sf_close(_file);
        else if (_fd >= 0) ::close(_fd);
        if (!_committed) unlink(_temporary.c_str());
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void open(int channels, int rate) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = channels;
        info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
        _file = sf_open_fd(_fd, SFM_WRITE, &info, SF_TRUE);
        if (!_file) throw RenderError("cannot write " + _path + ": " + sf_strerror(nullptr));
        _channels = channels;
    }
    void write(const float* interleaved, int64_t frames) {
        if (sf_writef_float(_file, interleaved, frames) != frames)
            throw RenderError("cannot write " + _path + ": " + sf_strerror(_file));
        for (int64_t i = 0; i < frames * _channels; ++i) _peak = std::max(_peak, std::fabs(interleaved[i]));
        _frames += frames;
    }
    void commit() {
        const int closed = sf_close(_file);
        _file = nullptr;
        _fd = -1;
        if (closed != 0) throw RenderError("cannot write " + _path + ": " + sf_error_number(closed));
        if (rename(_temporary.c_str(), _path.c_str()) != 0)
            throw RenderError("cannot write " + _path + ": " + std::strerror(errno));
        _committed = true;
    }
    int64_t frames() const { return _frames; }
    float peak() const { return _peak; }

private:
    std::string _path;
    std::string _temporary;
    int _fd = -1;
    SNDFILE* _file = nullptr;
    int _channels = 0;
    int64_t _frames = 0;
    float _peak = 0;
    bool _committed = false;
};

// The output must be a regular file or a new path: writing goes through a
// temporary file renamed into place, which would replace a device, a FIFO or
// a folder of that name.
void requireOutputPath(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw RenderError("cannot write " + path + ": " + std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) throw RenderError("cannot write " + path + ": it exists and is not a regular file");
}

int run(const Options& o) {
    requireFile(o.plugin, "plug-in");
    requireOutputPath(o.out);
    std::string chunk;
    if (!o.chunk.empty()) {
        requireFile(o.chunk, "chunk file");
        chunk = readWholeFile(o.chunk, "chunk file");
    }
    if (!o.midi.empty()) requireFile(o.midi, "MIDI file");
    Timeline timeline(o, o.rate);
    OutputFile output(o.out);

    PluginHost host(o.plugin, o.rate, o.block, timeline);
    host.load();
    for (const ParamSpec& p : o.params) {
        if (p.index >= host.numParams())
            throw RenderError("--param index " + std::to_string(p.index) + " is out of range: the plug-in has " +
                              std::to_string(host.numParams()) + " parameters");
    }
    host.openAndResume();
    // A plug-in that is inert and says so by having no identity and no name.
    // Its silence is no render.
    if (host.isInert()) throw RenderError(o.plugin + ": the plug-in reports no content (missing or inert)");
    if (!o.chunk.empty()) host.setChunk(chunk);
    const double settle = o.settleSeconds();
    if (settle > 0) std::this_thread::sleep_for(std::chrono::duration<double>(settle));

    const int channels = host.numOutputs();
    if (channels <= 0) throw RenderError(o.plugin + ": the plug-in has no audio outputs");
    output.open(channels, o.rate);
    host.render(channels, [&](const float* interleaved, int64_t frames) { output.write(interleaved, frames); });
    // An instrument that played its notes as pure digital silence played
    // nothing (one whose content is missing keeps its identity for the host
    // and stays silent): that is no render either.
    if (host.isInstrument() && timeline.hasNoteOn() && output.peak() == 0.0f)
        throw RenderError(o.plugin + ": the plug-in played nothing, every sample is silent (its content missing, or inert)");
    host.suspend();
    if (!o.saveChunk.empty()) writeWholeFile(o.saveChunk, host.getChunk(), "chunk file");
    host.close();
    output.commit();

    std::printf("vst-render: wrote %s (%lld frames, %d channels, %d Hz, peak %.4f)\n", o.out.c_str(),
                static_cast<long long>(output.frames()), channels, o.rate, double(output.peak()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    try {
        options = parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const UsageError& e) {
        std::fprintf(stderr, "vst-render: %s (see --help)\n", e.what());
        return 2;
    }
    if (options.help) {
        std::printf("%s\n", usage());
        return 0;
    }
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vst-render: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "vst-render: the plug-in failed with an unknown exception\n");
    }
    return 1;
}
