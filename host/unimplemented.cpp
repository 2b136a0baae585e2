/*
 * Turns a call to a table slot that the host does not offer into a line of text and routes it by
 * two thread-local values. Inside a ViolationScope the text goes to that scope's record function;
 * on a thread without one it joins a mutex-guarded list, which TakeUnattributedViolations empties.
 * Scopes nest, since each restores the pair it found, so they must end in reverse order on the
 * thread that opened them.
 */
#include "unimplemented.h"

#include <mutex>

#include "AE_EffectSuites.h"
#include "AE_GeneralPlug.h"

namespace pelko::host {
namespace {

thread_local void *tlsOwner = nullptr;
thread_local ViolationScope::Record tlsRecord = nullptr;

std::mutex unattributedMutex;
std::vector<std::string> unattributed;

}  // namespace

ViolationScope::ViolationScope(void *owner, Record record) : previousOwner_(tlsOwner), previousRecord_(tlsRecord) {
    tlsOwner = owner;
    tlsRecord = record;
}

ViolationScope::~ViolationScope() {
    tlsOwner = previousOwner_;
    tlsRecord = previousRecord_;
}

const char *HostTableName(HostTable table) {
    switch (table) {
    case HostTable::Interact: return "interaction callbacks";
    case HostTable::Util: return "utility callbacks";
    case HostTable::UtilitySuite: return kAEGPUtilitySuite;
    case HostTable::WorldSuite: return kPFWorldSuite;
    case HostTable::IterateSuite: return kPFIterate8Suite;
    case HostTable::PFInterfaceSuite: return kAEGPPFInterfaceSuite;
    case HostTable::LayerSuite: return kAEGPLayerSuite;
    case HostTable::ColorSettingsSuite: return kAEGPColorSettingsSuite;
    case HostTable::PreRenderCallbacks: return "pre-render callbacks";
    }
    return "?";
}

// Slots count from 0 in pointer-sized steps, so slot 4 is reported as byte 32 on a 64-bit host.
void RecordUnimplementedCall(HostTable table, size_t slot) {
    const std::string text = std::string("called ") + HostTableName(table) + " slot " + std::to_string(slot) +
                             " (byte " + std::to_string(slot * sizeof(void *)) + "), which this host does not offer";
    if (tlsOwner && tlsRecord) {
        tlsRecord(tlsOwner, text);
        return;
    }
    std::lock_guard<std::mutex> lock(unattributedMutex);
    unattributed.push_back(text);
}

std::vector<std::string> TakeUnattributedViolations() {
    std::lock_guard<std::mutex> lock(unattributedMutex);
    return std::exchange(unattributed, {});
}

}  // namespace pelko::host
