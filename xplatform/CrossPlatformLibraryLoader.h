#pragma once
// Loads a shared library, or a bundle: a folder that holds the library.
//
// A bundle is a folder; its library is "<stem>.so" or "<stem>" inside it,
// where <stem> is the folder's name without its extension (Foo.bundle/Foo.so,
// then Foo.bundle/Foo).
//
// load() results:
//   0  loaded (the path is remembered);
//   1  the path is neither a loadable library nor a folder holding a library
//      of its name (also a null or empty path);
//   2  the bundle's library is not an ELF file or is built for another
//      architecture than the running one;
//   3  the bundle's library is there but cannot be loaded.

#include <string>

class CrossPlatformLibraryLoader {
public:
    CrossPlatformLibraryLoader() = default;
    explicit CrossPlatformLibraryLoader(const char* path);
    ~CrossPlatformLibraryLoader();
    CrossPlatformLibraryLoader(const CrossPlatformLibraryLoader&) = delete;
    CrossPlatformLibraryLoader& operator=(const CrossPlatformLibraryLoader&) = delete;

    // Unloads whatever was loaded, then loads `path` (lazy binding).
    int load(const char* path);
    // The symbol, or null when nothing is loaded or the symbol is missing.
    void* getSymbol(const char* name) const;
    // Forgets the path and closes the library or the bundle's library.
    void unload();
    bool isLoaded() const;

private:
    void* _library = nullptr;  // the path loaded as a library
    void* _bundle = nullptr;   // the library of a bundle folder
    std::string _path;
};
