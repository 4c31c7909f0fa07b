// sample-gen CONTENT_FOLDER
//
// Writes the samples of the content, computed here from simple formulas
// (nothing recorded, nothing copied), below CONTENT_FOLDER/samples/: each as
// a ".vykr" file of raw little-endian frames and a ".vyks" metadata file.
//
//   Pluck/Pluck_Soft_<root>, Pluck/Pluck_Hard_<root>
//                           a plucked string at the roots 48, 60 and 72,
//                           soft and hard (16-bit mono), its harmonics
//                           fading over a held fundamental
//   Pluck/Release_60        the short body knock heard at a key's release
//   Pad/Pad_60              a stereo pad (32-bit float) with a loop and an
//                           equal-power crossfade
//   Drums/Hit_<n>           four takes of a kick, each its own (24-bit
//                           mono, rooted at key 36), ringing out to silence
//   Drums/KickDeep          a deeper, longer kick (rooted at key 35)
//   Drums/Loop              a beat of kick, snare, kick, snare in one sample
//                           with a hit point at each (24-bit mono, sliced,
//                           rooted at key 38, where its snare plays)
//   Drums/Snare, Drums/SideStick, Drums/Clap
//                           a snare of its own, a rim click and a clap of
//                           three bursts (rooted at keys 40, 37 and 39)
//   Drums/Tom               a tom at 110 Hz (rooted at key 45: the kit
//                           plays it at the toms' keys, each at its pitch)
//   Drums/HatClosed, Drums/HatPedal, Drums/HatOpen
//                           a short, a shorter and a ringing hat (24-bit
//                           mono, rooted at keys 42, 44 and 46), each
//                           decaying to silence within the sample
//   Drums/Crash, Drums/Ride a long bright crash and a ride with a bell
//                           (rooted at keys 49 and 51)
//
// and the impulse responses of the reverb below CONTENT_FOLDER/impulses/
// (32-bit float stereo; their data paths are content-rooted):
//   SmallRoom               0.4 s: a few early reflections, then a short
//                           diffuse tail
//   LongHall                3 s: later, sparser reflections, then a long
//                           darker tail
//
// Exit status 0 on success, 1 with a message when a file cannot be written.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

const double kPi = 3.14159265358979323846;
const int kRate = 44100;

struct Sample {
    std::string path;  // below the folder, without extension
    std::string folder = "samples";
    int rootKey = 60;
    int channels = 1;
    int bits = 16;     // 8, 16, 24 (integer) or 32 (float)
    std::vector<float> frames;  // interleaved
    std::string loops = "[]";
    std::string hitPoints = "[]";
    bool sliced = false;
    int beats = 1;
};

// A small deterministic noise source.
struct Noise {
    uint32_t state = 22222;
    float next() {
        state = state * 1664525u + 1013904223u;
        return float(int32_t(state)) / 2147483648.0f;
    }
};

double keyToHz(int key) { return 440.0 * std::pow(2.0, (key - 69) / 12.0); }

// A plucked string: its upper harmonics fade against the fundamental, the
// higher the faster, while the fundamental holds: the note's decay is the
// preset's envelope, which shapes the release knock alike. The harmonics
// start at spread phases (pi h (h - 1) / 8) rather than all at once, which
// the ear does not hear but which keeps the attack's peak low: a chord of
// plucks then leaves headroom at full velocity.
std::vector<float> pluck(int key, double seconds, double brightness) {
    const double f = keyToHz(key);
    const size_t n = size_t(seconds * kRate);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        double v = 0.0;
        for (int h = 1; h <= 8; ++h) {
            if (f * h > kRate / 2.5) break;
            const double amp = std::pow(brightness, h - 1) / h;
            v += amp * std::exp(-t * 1.5 * (h - 1)) * std::sin(2.0 * kPi * f * h * t + kPi * h * (h - 1) / 8.0);
        }
        const double attack = std::min(1.0, t * 500.0);
        out[i] = float(0.6 * attack * v);
    }
    return out;
}

std::vector<float> knock(double seconds) {
    const size_t n = size_t(seconds * kRate);
    std::vector<float> out(n);
    Noise noise;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        out[i] = float(0.3 * std::exp(-t * 60.0) * (std::sin(2.0 * kPi * 180.0 * t) + 0.3 * noise.next()));
    }
    return out;
}

// A kick: a sine whose pitch falls from startHz to endHz, with a click of
// noise at its start.
struct Kick {
    double startHz, endHz, drop, decay, click;
    uint32_t seed;
};
void addKick(std::vector<float>& out, size_t at, double seconds, const Kick& k) {
    Noise noise;
    noise.state = k.seed;
    const size_t n = size_t(seconds * kRate);
    double phase = 0.0;
    for (size_t i = 0; i < n && at + i < out.size(); ++i) {
        const double t = double(i) / kRate;
        const double hz = k.endHz + (k.startHz - k.endHz) * std::exp(-t * k.drop);
        phase += 2.0 * kPi * hz / kRate;
        const double body = std::exp(-t * k.decay) * std::sin(phase);
        const double click = k.click * std::exp(-t * 150.0) * noise.next();
        out[at + i] += float(0.8 * body + click);
    }
}

// A snare: a short tone at its drum's pitch under a burst of brightened
// noise.
void addSnare(std::vector<float>& out, size_t at, double seconds, double hz, uint32_t seed) {
    Noise noise;
    noise.state = seed;
    const size_t n = size_t(seconds * kRate);
    double last = 0.0;
    for (size_t i = 0; i < n && at + i < out.size(); ++i) {
        const double t = double(i) / kRate;
        const double white = noise.next();
        const double bright = white - 0.6 * last;  // tilts the noise up
        last = white;
        const double body = std::exp(-t * 25.0) * std::sin(2.0 * kPi * hz * t);
        const double rattle = std::exp(-t * 18.0) * bright;
        out[at + i] += float(0.7 * body + 0.25 * rattle);
    }
}

// A hat: noise through two high-pass stages (about 6 kHz at 44.1 kHz),
// decaying at `decay` per second.
std::vector<float> hat(double seconds, double decay, uint32_t seed) {
    Noise noise;
    noise.state = seed;
    const size_t n = size_t(seconds * kRate);
    std::vector<float> out(n);
    const double a = 0.42;  // one-pole low-pass coefficient the stages subtract
    double low1 = 0.0, low2 = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double x = noise.next();
        low1 = a * low1 + (1.0 - a) * x;
        const double high1 = x - low1;
        low2 = a * low2 + (1.0 - a) * high1;
        const double high2 = high1 - low2;
        const double attack = std::min(1.0, t * 2000.0);
        out[i] = float(0.9 * attack * std::exp(-t * decay) * high2);
    }
    return out;
}

// A tom: a sine at `hz` that starts a fifth higher and falls to it, with a
// soft stick noise at its start.
std::vector<float> tom(double hz, double seconds, double decay, uint32_t seed) {
    Noise noise;
    noise.state = seed;
    const size_t n = size_t(seconds * kRate);
    std::vector<float> out(n);
    double phase = 0.0;
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        phase += 2.0 * kPi * hz * (1.0 + 0.5 * std::exp(-t * 30.0)) / kRate;
        const double body = std::exp(-t * decay) * std::sin(phase);
        const double stick = 0.25 * std::exp(-t * 120.0) * noise.next();
        out[i] = float(0.8 * std::min(1.0, t * 2000.0) * (body + stick));
    }
    return out;
}

// A rim click: two short high tones over a tick of noise.
std::vector<float> sideStick(double seconds, uint32_t seed) {
    Noise noise;
    noise.state = seed;
    const size_t n = size_t(seconds * kRate);
    std::vector<float> out(n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double tone = std::exp(-t * 45.0) * (std::sin(2.0 * kPi * 820.0 * t) + 0.6 * std::sin(2.0 * kPi * 1730.0 * t));
        const double tick = std::exp(-t * 300.0) * noise.next();
        out[i] = float(0.45 * std::min(1.0, t * 4000.0) * (tone + tick));
    }
    return out;
}

// A clap: three quick bursts of noise band-limited around 1.5 kHz, then a
// short decaying tail.
std::vector<float> clap(double seconds, uint32_t seed) {
    Noise noise;
    noise.state = seed;
    const size_t n = size_t(seconds * kRate);
    std::vector<float> out(n);
    double low = 0.0, band = 0.0;
    const double f = 2.0 * std::sin(kPi * 1500.0 / kRate);  // state-variable band pass
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        double envelope = std::exp(-std::max(0.0, t - 0.022) * 22.0);
        for (int burst = 0; burst < 3; ++burst) {
            const double at = 0.011 * burst;
            if (t >= at && t < at + 0.011) envelope = std::max(envelope, std::exp(-(t - at) * 250.0));
        }
        const double x = noise.next();
        const double high = x - low - 0.7 * band;
        band += f * high;
        low += f * band;
        out[i] = float(0.9 * envelope * band);
    }
    return out;
}

// A cymbal: bright noise as the hats have it with a few inharmonic partials
// (a bell when `bell` is above 0), decaying at `decay` per second.
std::vector<float> cymbal(double seconds, double decay, double bell, uint32_t seed) {
    std::vector<float> out = hat(seconds, decay, seed);
    const double partials[4] = {3150.0, 4720.0, 5910.0, 7330.0};
    for (size_t i = 0; i < out.size(); ++i) {
        const double t = double(i) / kRate;
        double ring = 0.0;
        for (int k = 0; k < 4; ++k) ring += std::sin(2.0 * kPi * partials[k] * t + k);
        out[i] += float(bell * std::exp(-t * (decay + 4.0)) * ring / 4.0);
    }
    return out;
}

// A pad: slightly detuned harmonic voices, a different mix per channel.
std::vector<float> pad(int key, double seconds) {
    const double f = keyToHz(key);
    const size_t n = size_t(seconds * kRate);
    std::vector<float> out(2 * n);
    for (size_t i = 0; i < n; ++i) {
        const double t = double(i) / kRate;
        const double attack = std::min(1.0, t / 0.3);
        double l = 0.0, r = 0.0;
        for (int h = 1; h <= 5; ++h) {
            const double amp = 0.5 / h;
            l += amp * std::sin(2.0 * kPi * f * h * 1.002 * t);
            r += amp * std::sin(2.0 * kPi * f * h * 0.998 * t + 0.5 * h);
        }
        out[2 * i] = float(0.35 * attack * l);
        out[2 * i + 1] = float(0.35 * attack * r);
    }
    return out;
}

// A stereo room answer: a direct sound, early reflections at fixed delays
// (different per side), then decorrelated noise decaying by 60 dB over
// `seconds`, darkened by a one-pole low-pass of coefficient `dark`.
std::vector<float> room(double seconds, double firstReflection, double dark, uint32_t seed) {
    const size_t n = size_t(seconds * kRate);
    std::vector<float> out(2 * n, 0.0f);
    Noise noise;
    noise.state = seed;
    const double decay = std::log(1000.0) / (seconds * kRate);
    double lowL = 0.0, lowR = 0.0;
    const size_t tailStart = size_t(firstReflection * 3.0 * kRate);
    for (size_t i = tailStart; i < n; ++i) {
        const double env = std::exp(-decay * double(i)) * std::min(1.0, double(i - tailStart) / (0.02 * kRate));
        lowL = lowL * dark + (1.0 - dark) * noise.next();
        lowR = lowR * dark + (1.0 - dark) * noise.next();
        out[2 * i] = float(0.5 * env * lowL);
        out[2 * i + 1] = float(0.5 * env * lowR);
    }
    out[0] = out[1] = 0.8f;
    for (int k = 1; k <= 6; ++k) {
        const double gain = 0.6 * std::pow(0.75, k);
        const size_t l = size_t(firstReflection * kRate * (1.0 + 0.37 * k));
        const size_t r = size_t(firstReflection * kRate * (1.0 + 0.41 * k));
        if (l < n) out[2 * l] += float(gain);
        if (r < n) out[2 * r + 1] += float(gain * ((k & 1) ? -1.0 : 1.0));
    }
    return out;
}

bool makeDirs(const std::string& path) {
    for (size_t i = 1; i < path.size(); ++i) {
        if (path[i] != '/') continue;
        const std::string dir = path.substr(0, i);
        if (mkdir(dir.c_str(), 0755) != 0) {
            struct stat st;
            if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
    }
    return true;
}

bool writeSample(const std::string& root, const Sample& s) {
    const std::string base = root + "/" + s.folder + "/" + s.path;
    // Samples name their data relative to samples/, impulses from the root.
    const std::string dataPath = s.folder == "samples" ? s.path : "/" + s.folder + "/" + s.path;
    if (!makeDirs(base)) return false;
    std::vector<unsigned char> bytes;
    float peak = 0.0f;
    for (float v : s.frames) {
        v = std::max(-1.0f, std::min(1.0f, v));
        peak = std::max(peak, std::fabs(v));
        if (s.bits == 32) {
            uint32_t u;
            static_assert(sizeof(u) == sizeof(v), "float size");
            std::memcpy(&u, &v, 4);
            for (int b = 0; b < 4; ++b) bytes.push_back(uint8_t(u >> (8 * b)));
        } else {
            const int32_t full = (1 << (s.bits - 1)) - 1;
            const int32_t q = int32_t(std::lrint(double(v) * full));
            for (int b = 0; b < s.bits / 8; ++b) bytes.push_back(uint8_t(uint32_t(q) >> (8 * b)));
        }
    }
    FILE* data = std::fopen((base + ".vykr").c_str(), "wb");
    if (!data) return false;
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), data) == bytes.size();
    if (std::fclose(data) != 0 || !wrote) return false;

    const size_t numFrames = s.frames.size() / size_t(s.channels);
    const std::string name = s.path.substr(s.path.rfind('/') + 1);
    FILE* meta = std::fopen((base + ".vyks").c_str(), "wb");
    if (!meta) return false;
    std::fprintf(meta,
                 "{\"k\":%d,\"f\":%d,\"r\":%d,\"d\":%d,\"D\":%d,\"c\":%d,\"e\":%zu,\"l\":%s,\"t\":0,\"v\":0,"
                 "\"b\":%d,\"B\":%s,\"h\":%s,\"sl\":[],\"n\":\"%s\",\"p\":\"%s.vykr\",\"m\":%.8f,\"z\":false}",
                 s.rootKey, s.bits == 32 ? 3 : 1, kRate, s.bits, s.bits, s.channels, numFrames, s.loops.c_str(),
                 s.beats, s.sliced ? "true" : "false", s.hitPoints.c_str(), name.c_str(), dataPath.c_str(),
                 double(peak));
    return std::fclose(meta) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: sample-gen CONTENT_FOLDER\n");
        return 1;
    }
    const std::string root = argv[1];
    std::vector<Sample> samples;

    for (int root : {48, 60, 72}) {
        for (int hard = 0; hard <= 1; ++hard) {
            Sample s;
            s.path = std::string("Pluck/Pluck_") + (hard ? "Hard_" : "Soft_") + std::to_string(root);
            s.rootKey = root;
            s.frames = pluck(root, 2.6, hard ? 0.8 : 0.35);
            if (!hard)
                for (float& v : s.frames) v *= 0.5f;
            samples.push_back(s);
        }
    }
    {
        Sample s;
        s.path = "Pluck/Release_60";
        s.frames = knock(0.25);
        samples.push_back(s);
    }
    {
        Sample s;
        s.path = "Pad/Pad_60";
        s.channels = 2;
        s.bits = 32;
        s.frames = pad(60, 2.0);
        // The loop: one second from half a second in, with a 100 ms
        // equal-power crossfade.
        s.loops = "[{\"s\":22050,\"l\":44100,\"x\":4410,\"m\":0}]";
        samples.push_back(s);
    }
    // Four kicks, each a take of its own: pitch, fall, length and click
    // differ a little, as between strokes.
    const Kick kicks[4] = {{140.0, 50.0, 28.0, 9.0, 0.35, 1001u},
                           {125.0, 47.0, 24.0, 10.5, 0.45, 1002u},
                           {155.0, 53.0, 32.0, 8.0, 0.30, 1003u},
                           {118.0, 43.0, 16.0, 11.5, 0.6, 1004u}};
    for (int take = 1; take <= 4; ++take) {
        Sample s;
        s.path = "Drums/Hit_" + std::to_string(take);
        s.rootKey = 36;
        s.bits = 24;
        // One second: the slowest take has fallen 70 dB by then.
        s.frames.assign(size_t(1.0 * kRate), 0.0f);
        addKick(s.frames, 0, 1.0, kicks[take - 1]);
        samples.push_back(s);
    }
    {
        Sample s;
        s.path = "Drums/KickDeep";
        s.rootKey = 35;
        s.bits = 24;
        s.frames.assign(size_t(1.2 * kRate), 0.0f);
        addKick(s.frames, 0, 1.2, {105.0, 38.0, 14.0, 6.5, 0.3, 1005u});
        samples.push_back(s);
    }
    {
        Sample s;
        s.path = "Drums/Snare";
        s.rootKey = 40;
        s.bits = 24;
        s.frames.assign(size_t(0.6 * kRate), 0.0f);
        addSnare(s.frames, 0, 0.6, 215.0, 2100u);
        samples.push_back(s);
    }
    {
        Sample s;
        s.path = "Drums/SideStick";
        s.rootKey = 37;
        s.bits = 24;
        s.frames = sideStick(0.3, 2200u);
        samples.push_back(s);
    }
    {
        Sample s;
        s.path = "Drums/Clap";
        s.rootKey = 39;
        s.bits = 24;
        s.frames = clap(0.6, 2300u);
        samples.push_back(s);
    }
    {
        Sample s;
        s.path = "Drums/Tom";
        s.rootKey = 45;
        s.bits = 24;
        s.frames = tom(110.0, 1.0, 7.5, 2400u);
        samples.push_back(s);
    }
    {
        Sample s;
        s.path = "Drums/Loop";
        s.rootKey = 38;
        s.bits = 24;
        const size_t beat = kRate / 4;  // 240 beats per minute: four hits in a second
        s.frames.assign(4 * beat, 0.0f);
        for (int i = 0; i < 4; ++i) {
            if (i % 2 == 0)
                addKick(s.frames, size_t(i) * beat, 0.24, {120.0 + 10.0 * i, 48.0, 26.0, 12.0, 0.4, 2000u + uint32_t(i)});
            else
                addSnare(s.frames, size_t(i) * beat, 0.24, 190.0, 2000u + uint32_t(i));
        }
        s.hitPoints = "[0," + std::to_string(beat) + "," + std::to_string(2 * beat) + "," + std::to_string(3 * beat) + "]";
        s.sliced = true;
        s.beats = 4;
        s.loops = "[]";
        samples.push_back(s);
    }
    // Each hat and cymbal is long enough to fall 60 dB and more.
    for (int open = 0; open <= 1; ++open) {
        Sample s;
        s.path = open ? "Drums/HatOpen" : "Drums/HatClosed";
        s.rootKey = open ? 46 : 42;
        s.bits = 24;
        s.frames = open ? hat(1.5, 5.0, 3001u) : hat(0.2, 45.0, 3002u);
        samples.push_back(s);
    }
    {
        Sample s;
        s.path = "Drums/HatPedal";
        s.rootKey = 44;
        s.bits = 24;
        s.frames = hat(0.25, 35.0, 3003u);
        samples.push_back(s);
    }
    {
        Sample s;
        s.path = "Drums/Crash";
        s.rootKey = 49;
        s.bits = 24;
        s.frames = cymbal(2.6, 2.8, 0.15, 3004u);
        samples.push_back(s);
    }
    {
        Sample s;
        s.path = "Drums/Ride";
        s.rootKey = 51;
        s.bits = 24;
        s.frames = cymbal(2.2, 3.3, 0.5, 3005u);
        samples.push_back(s);
    }

    for (int hall = 0; hall <= 1; ++hall) {
        Sample s;
        s.folder = "impulses";
        s.path = hall ? "LongHall" : "SmallRoom";
        s.channels = 2;
        s.bits = 32;
        s.frames = hall ? room(3.0, 0.023, 0.6, 4242u) : room(0.4, 0.004, 0.2, 777u);
        samples.push_back(s);
    }

    for (const Sample& s : samples) {
        if (!writeSample(root, s)) {
            std::fprintf(stderr, "sample-gen: cannot write %s/%s/%s\n", root.c_str(), s.folder.c_str(), s.path.c_str());
            return 1;
        }
    }
    return 0;
}
