// An instance's thumbnails of the frames it has analysed, kept across
// renders so that a render fetches only the frames no earlier render of this
// instance read: every window reaches back up to ~170 frames, and hosts fetch
// slowly. A thumbnail depends on the picture, the render scale and the
// working space only, so it is the one the render would make afresh as long
// as the picture at that time is the same. The host names each picture by a
// unique identifier; a frame fetched again under another identifier means the
// clip changed upstream, and everything kept is dropped. Thread-safe; at most
// kMaxEntries thumbnails, the least recently used going first.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "engine/thumb.h"

namespace pelko::ofx {

class AnalysisCache {
public:
    static constexpr size_t kMaxEntries = 2048;  // ~4 MB of thumbnails

    struct Key {
        int64_t frame;
        double scaleX, scaleY;
        bool linear;
        auto operator<=>(const Key &) const = default;
    };

    std::optional<Thumb> find(const Key &key);
    // Stores a thumbnail made from the picture named `id` (empty: the host
    // names none). A different id at a time already kept drops everything.
    void store(const Key &key, const std::string &id, const Thumb &thumb);
    // A picture fetched for its pixels: drops everything when it is not the
    // one a kept thumbnail was made from.
    void confirm(const Key &key, const std::string &id);
    void clear();
    size_t size();

private:
    struct Entry {
        std::string id;
        Thumb thumb;
        uint64_t used = 0;
    };
    void dropIfChanged(const Key &key, const std::string &id);

    std::mutex mutex_;
    std::map<Key, Entry> entries_;
    uint64_t clock_ = 0;
};

}  // namespace pelko::ofx
