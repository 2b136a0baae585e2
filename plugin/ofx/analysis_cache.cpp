/*
 * Looks up and stores thumbnails under one mutex, which dropIfChanged expects its caller to hold
 * already. A hit in find and a store both stamp the entry from a counter that only grows, so the
 * stamps order entries by last use and store can evict by them. An identifier that differs from
 * the kept one empties the whole map, not just that entry.
 */
#include "ofx/analysis_cache.h"

#include <algorithm>
#include <vector>

namespace pelko::ofx {

std::optional<Thumb> AnalysisCache::find(const Key &key) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    it->second.used = ++clock_;
    return it->second.thumb;
}

void AnalysisCache::dropIfChanged(const Key &key, const std::string &id) {
    const auto it = entries_.find(key);
    if (it != entries_.end() && it->second.id != id) entries_.clear();
}

void AnalysisCache::store(const Key &key, const std::string &id, const Thumb &thumb) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropIfChanged(key, id);
    if (entries_.size() >= kMaxEntries && !entries_.count(key)) {
        // The older half goes: one sort per kMaxEntries / 2 stores.
        std::vector<uint64_t> uses;
        uses.reserve(entries_.size());
        for (const auto &e : entries_) uses.push_back(e.second.used);
        std::nth_element(uses.begin(), uses.begin() + static_cast<ptrdiff_t>(uses.size() / 2), uses.end());
        const uint64_t cut = uses[uses.size() / 2];
        // The stamps are distinct, so with 2048 entries the cut is the 1025th smallest: 1024
        // entries go and 1024 stay.
        std::erase_if(entries_, [cut](const auto &e) { return e.second.used < cut; });
    }
    Entry &e = entries_[key];
    e.id = id;
    e.thumb = thumb;
    e.used = ++clock_;
}

void AnalysisCache::confirm(const Key &key, const std::string &id) {
    std::lock_guard<std::mutex> lock(mutex_);
    dropIfChanged(key, id);
}

void AnalysisCache::clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.clear();
}

size_t AnalysisCache::size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace pelko::ofx
