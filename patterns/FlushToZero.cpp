/*
 * Turns the flush modes on by or-ing their bits into the thread's MXCSR and hands back the earlier
 * word, which restoring writes back whole; without SSE nothing changes and the word is 0.
 */
#include "patterns/FlushToZero.h"

#if defined(__SSE__)
#include <xmmintrin.h>
#endif

namespace Corvane {

namespace {

// Bits of the MXCSR.
constexpr unsigned kFlushToZero = 0x8000;
constexpr unsigned kDenormalsAreZero = 0x0040;
constexpr unsigned kMaskDenormal = 0x0100;
constexpr unsigned kMaskUnderflow = 0x0800;

}  // namespace

unsigned enableFlushToZero() {
#if defined(__SSE__)
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(saved | kFlushToZero | kDenormalsAreZero | kMaskDenormal | kMaskUnderflow);
    return saved;
#else
    return 0;
#endif
}

void restoreFloatingPointState(unsigned saved) {
#if defined(__SSE__)
    _mm_setcsr(saved);
#else
    (void)saved;
#endif
}

}  // namespace Corvane
