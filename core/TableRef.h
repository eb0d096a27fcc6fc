#pragma once
// A non-owning reference to one of an image buffer's numbered tables, as frames and images
// hold it. The tables belong to the buffers, which are built on the image model; a reference
// keeps only the table's address and its lookup, so the model needs nothing of a buffer but
// the lookup's signature. A reference is as long-lived as the table it names: the buffer
// destroys its frames and images before its tables.
//
// References are read by any thread; the lookup is the table's own, with its concurrency.

#include <concepts>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "core/PacketRecords.h"
#include "core/ZoErr.h"

namespace zolvo {

class BaseFrame;

template <typename Result, typename Lookup>
class TableRef {
public:
    TableRef() = default;

    // Converts from every table that has the lookup.
    template <typename Table>
        requires(!std::same_as<std::remove_cvref_t<Table>, TableRef> && std::invocable<Lookup, const Table&, uint32_t>)
    TableRef(const Table& table)
        : table_(&table), find_([](const void* t, uint32_t number) -> Result {
              return Lookup{}(*static_cast<const Table*>(t), number);
          }) {}

    // The table's lookup; without a table nothing can be found (bare DATA_NOT_IN_BUFFER).
    Result Find(uint32_t number) const {
        if (find_ == nullptr) throw DATA_NOT_IN_BUFFER;
        return find_(table_, number);
    }

    explicit operator bool() const { return find_ != nullptr; }

private:
    const void* table_ = nullptr;
    Result (*find_)(const void*, uint32_t) = nullptr;
};

struct FindPacketIn {
    template <typename Table>
    requires requires(const Table& t, uint32_t n) {
        { t.FindPacket(n) } -> std::convertible_to<PacketRecord>;
    }
    PacketRecord operator()(const Table& table, uint32_t number) const { return table.FindPacket(number); }
};

struct FindFrameIn {
    template <typename Table>
    requires requires(const Table& t, uint32_t n) {
        { t.FindFrame(n) } -> std::convertible_to<std::shared_ptr<const BaseFrame>>;
    }
    std::shared_ptr<const BaseFrame> operator()(const Table& table, uint32_t number) const {
        return table.FindFrame(number);
    }
};

// The packet table: Find(n) is the record of packet n, or a record without payload for a
// packet that is missing; a slot reused by a newer packet throws DATA_NOT_IN_BUFFER "packet n".
using PacketTableRef = TableRef<PacketRecord, FindPacketIn>;
// The frame table: Find(n) keeps frame n alive for its holder; a frame no longer in the
// table throws DATA_NOT_IN_BUFFER "frame n/newest".
using FrameTableRef = TableRef<std::shared_ptr<const BaseFrame>, FindFrameIn>;

}  // namespace zolvo
