#include "src/vstkit/ThreadPool.h"

#include "patterns/Singleton.h"

namespace Corvane {

// The instance pointer leads to this small object, which holds the Poco pool;
// the holder deletes both.
class ThreadPool::Holder : public IExecutionner {
public:
    ~Holder() override {
        ThreadPool** instance = ThreadPool::getInstancePtr(true);
        if (*instance) {
            delete *instance;
            *instance = nullptr;
        }
    }
    void* getInstancePtr() override { return *ThreadPool::getInstancePtr(false); }
};

ThreadPool** ThreadPool::getInstancePtr(bool noCreate) {
    static ThreadPool* _instance = nullptr;
    if (!noCreate && !_instance) {
        _instance = new ThreadPool();
        Housekeeper::manage(new Holder());
    }
    return &_instance;
}

ThreadPool::ThreadPool()
    : _pool(new Poco::ThreadPool(kMinThreads, kMaxThreads, kIdleSeconds, POCO_THREAD_STACK_SIZE)) {}

ThreadPool::~ThreadPool() { delete _pool; }

}  // namespace Corvane
