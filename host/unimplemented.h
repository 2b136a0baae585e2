// Host tables start with every function slot pointing to a stand-in that
// records a violation when called; the host then sets the slots it really
// offers. A plug-in that calls a slot the host does not offer (typically
// because its idea of the table's layout is wrong) fails its test instead of
// landing, by luck, on a neighbouring function.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "A.h"

namespace pelko::host {

// The host's tables, for the violation text.
enum class HostTable {
    Interact,
    Util,
    UtilitySuite,
    WorldSuite,
    IterateSuite,
    PFInterfaceSuite,
    LayerSuite,
    ColorSettingsSuite,
    PreRenderCallbacks,
};

const char *HostTableName(HostTable table);

// Records "<table> slot <slot>" against the command running on this thread,
// or, outside any command, for the next Host::takeViolations of any host.
void RecordUnimplementedCall(HostTable table, size_t slot);

// The command running on this thread, which takes the violations found on
// it, for the length of the scope: record(owner, text) is called for each.
class ViolationScope {
public:
    using Record = void (*)(void *owner, const std::string &text);
    ViolationScope(void *owner, Record record);
    ~ViolationScope();
    ViolationScope(const ViolationScope &) = delete;
    ViolationScope &operator=(const ViolationScope &) = delete;

private:
    void *previousOwner_;
    Record previousRecord_;
};

// Violations recorded outside any command, cleared by the call.
std::vector<std::string> TakeUnattributedViolations();

template <HostTable T, size_t S>
A_Err UnimplementedSlot() {
    RecordUnimplementedCall(T, S);
    return A_Err_GENERIC;
}

template <HostTable T, size_t... S>
constexpr std::array<A_UnusedFunc, sizeof...(S)> UnimplementedSlots(std::index_sequence<S...>) {
    return {&UnimplementedSlot<T, S>...};
}

// A table of type Table with every pointer-sized slot set to its stand-in,
// then handed to offer(table) to set the slots the host implements. Data
// members among the slots (reserved words) are offer's to clear.
template <class Table, HostTable T, class Offer>
Table MakeHostTable(Offer offer) {
    static_assert(std::is_trivially_copyable_v<Table> && sizeof(Table) % sizeof(A_UnusedFunc) == 0);
    static constexpr auto slots =
        UnimplementedSlots<T>(std::make_index_sequence<sizeof(Table) / sizeof(A_UnusedFunc)>{});
    Table table;
    std::memcpy(&table, slots.data(), sizeof table);
    offer(table);
    return table;
}

}  // namespace pelko::host
