// The host's state chunk: any bytes handed to an open instance through
// effSetChunk, then a few blocks rendered with notes held and the state
// asked back. A state that cannot be read must leave the instance playing.

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzSupport::Instance& product = FuzzSupport::persistentInstance();
    const unsigned long loadsBefore = product.statesLoaded();
    product.setChunk(FuzzSupport::text(data, size));
    // A state whose samples or impulses are read on loading threads is in
    // place once they are in.
    product.finishLoad();
    if (product.statesLoaded() > loadsBefore) FuzzSupport::reached();
    // Whatever the state scheduled on the UI timer runs.
    product.advance(200);
    product.render(3);
    product.chunk();
    return 0;
}
