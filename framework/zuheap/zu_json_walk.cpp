// The walks over whole trees: the deep copy, the public move (which copies a borrowed
// value), freeing and comparing. Each keeps its own stack (see zu_json_node.h).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "zu/zu_json.h"
#include "zu_json_arena.h"
#include "zu_json_node.h"
#include "zu_json_stack.h"

using Node = ZuJson::Node;
using Container = Node::Container;
using Arena = Node::Arena;
using zuheap::alignedBytes;
using zuheap::freeText;
using zuheap::itemSize;

namespace {

// Copies a value that is no container (the target holds nothing).
void copyLeaf(const ZuJson& from, ZuJson& to, Arena* arena) {
    if (Node::hasTextBlock(from)) {
        Node::setTextKnown(to, Node::chars(from), Node::plainText(from), arena);
    } else {
        std::memcpy(static_cast<void*>(&to), static_cast<const void*>(&from), sizeof(ZuJson));
    }
}

// The bytes an arena needs for a copy of the tree below `root` (root's block included).
std::size_t treeBytes(const ZuJson& root) {
    std::size_t bytes = 0;
    auto textBytes = [](const ZuJson& value) {
        return Node::hasTextBlock(value)
                   ? alignedBytes(zuheap::kTextHeader + Node::chars(value).size())
                   : 0;
    };
    zuheap::SmallStack<const ZuJson*> pending;
    pending.push_back(&root);
    while (!pending.empty()) {
        const ZuJson& value = *pending.back();
        pending.pop_back();
        const Container* block = Node::container(value);
        bytes += alignedBytes(sizeof(Container) + block->size * itemSize(Node::type(value)));
        for (std::size_t i = 0; i < block->size; ++i) {
            const ZuJson& item = Node::type(value) == JSON_OBJECT_TYPE ? block->members()[i].value
                                                                       : block->elements()[i];
            if (Node::type(value) == JSON_OBJECT_TYPE) {
                bytes += textBytes(block->members()[i].key);
            }
            if (Node::isContainer(item)) {
                pending.push_back(&item);
            } else {
                bytes += textBytes(item);
            }
        }
    }
    return bytes;
}

struct ArenaRelease {
    void operator()(Arena* arena) const noexcept { Node::freeArena(arena); }
};

}  // namespace

void Node::copy(const ZuJson& from, ZuJson& to) {
    if (!isContainer(from)) {
        copyLeaf(from, to, nullptr);
        return;
    }
    // One chunk of exactly the tree's size. The copy is built inside a value that owns
    // the arena from the start, so that a failure part way frees what was built: each
    // container counts only the items already filled in.
    std::unique_ptr<Arena, ArenaRelease> fresh(newArena(treeBytes(from), true));
    Arena* arena = fresh.get();
    ZuJson result;
    setContainer(result, type(from), container(from)->size, arena);
    adopt(result, fresh.release());
    struct Pending {
        const ZuJson* from;
        ZuJson* to;
    };
    zuheap::SmallStack<Pending> pending;
    pending.push_back(Pending{&from, &result});
    auto copyValue = [&pending, arena](const ZuJson& source, ZuJson& target) {
        if (isContainer(source)) {
            setContainer(target, type(source), container(source)->size, arena);
            pending.push_back(Pending{&source, &target});
        } else {
            copyLeaf(source, target, arena);
        }
    };
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        const Container* source = container(*next.from);
        Container* target = container(*next.to);
        if (type(*next.from) == JSON_OBJECT_TYPE) {
            for (std::size_t i = 0; i < source->size; ++i) {
                Member* slot = &target->members()[i];
                new (&slot->key) ZuJson();
                new (&slot->value) ZuJson();
                target->size = i + 1;
                copyLeaf(source->members()[i].key, slot->key, arena);
                copyValue(source->members()[i].value, slot->value);
            }
        } else {
            for (std::size_t i = 0; i < source->size; ++i) {
                ZuJson* slot = new (&target->elements()[i]) ZuJson();
                target->size = i + 1;
                copyValue(source->elements()[i], *slot);
            }
        }
    }
    relocate(to, result);
}

namespace {

// Room that a fitted arena must save to be worth its copy: a small tree's first chunk is
// sized for trees of its text's length at their largest, and most are much smaller.
constexpr std::size_t kFittedSavingBytes = 64;
// Room a fitted arena keeps after the tree, in which its root (the last block) grows in
// place (zu_json_arena.cpp): two members, such as a name put into a parsed answer.
constexpr std::size_t kFittedGrowthBytes = 2 * sizeof(Node::Member);

// A value's block, moved by `delta` bytes along with the arena it lies in.
template <typename Block>
void moveBlock(ZuJson& value, std::ptrdiff_t delta) {
    Node::store(value, reinterpret_cast<Block*>(reinterpret_cast<unsigned char*>(Node::load<Block*>(value)) + delta));
}

}  // namespace

Arena* Node::fitted(ZuJson& root, Arena* arena, unsigned char* start, bool always) {
    if (arena->chunks != nullptr) {
        return always ? nullptr : arena;
    }
    const std::size_t used = static_cast<std::size_t>(arena->at - start);
    const std::size_t spare = static_cast<std::size_t>(arena->end - arena->at);
    if (!always && (spare < kFittedSavingBytes + kFittedGrowthBytes || spare < used / 8)) {
        return arena;
    }
    Arena* fit = newArena(used + kFittedGrowthBytes, true);
    unsigned char* const target = arenaStart(fit);
    std::memcpy(target, start, used);
    fit->at = target + used;
    const std::ptrdiff_t delta = target - start;
    // Every block of the tree lies in the arena: each pointer to one moves by delta.
    struct Pending {
        Container* block;
        bool object;
    };
    zuheap::SmallStack<Pending> pending;
    auto move = [&pending, delta](ZuJson& value) {
        if (!inArena(value)) {
            return;
        }
        if (isContainer(value)) {
            moveBlock<Container>(value, delta);
            pending.push_back(Pending{container(value), type(value) == JSON_OBJECT_TYPE});
        } else if (hasTextBlock(value)) {
            moveBlock<Text>(value, delta);
        }
    };
    move(root);
    while (!pending.empty()) {
        const Pending next = pending.back();
        pending.pop_back();
        Container* block = next.block;
        block->arena = fit;
        for (std::size_t i = 0; i < block->size; ++i) {
            if (next.object) {
                move(block->members()[i].key);
                move(block->members()[i].value);
            } else {
                move(block->elements()[i]);
            }
        }
    }
    return fit;
}

void Node::take(ZuJson& to, ZuJson& from) {
    if (!borrowed(from)) {
        relocate(to, from);
        return;
    }
    copy(from, to);
    destroy(from);
}

namespace {

// Bits of a link in the list of blocks waiting in destroy(), beside the next block's
// address (blocks are aligned, so the low bits are free): what that block is.
constexpr std::uintptr_t kLinkObject = 1;     // an object's block (else an array's)
constexpr std::uintptr_t kLinkHeap = 2;       // a heap block, freed after its items
constexpr std::uintptr_t kLinkBits = kLinkObject | kLinkHeap;

std::uintptr_t linkBits(const ZuJson& value) {
    return (Node::type(value) == JSON_OBJECT_TYPE ? kLinkObject : 0) |
           (Node::inArena(value) ? 0 : kLinkHeap);
}

}  // namespace

void Node::destroy(ZuJson& value) noexcept {
    if (!isContainer(value)) {
        freeText(value);
        setScalar(value, JSON_NULL_TYPE);
        return;
    }
    if (ownsArena(value) && inArena(value) && container(value)->arena->changed == 0) {
        Arena* arena = container(value)->arena;
        setScalar(value, JSON_NULL_TYPE);
        freeArena(arena);
        return;
    }
    // Containers wait in a list threaded through their blocks, so freeing one never
    // recurses into another; the arenas of owners wait until every block is done.
    Container* head = nullptr;
    std::uintptr_t headBits = 0;
    Arena* arenas = nullptr;
    auto schedule = [&head, &headBits, &arenas](ZuJson& child) {
        if (!isContainer(child)) {
            freeText(child);
            return;
        }
        Container* block = container(child);
        if (ownsArena(child)) {
            block->arena->nextDoomed = arenas;
            arenas = block->arena;
        }
        block->nextDoomed = reinterpret_cast<Container*>(reinterpret_cast<std::uintptr_t>(head) | headBits);
        head = block;
        headBits = linkBits(child);
    };
    schedule(value);
    setScalar(value, JSON_NULL_TYPE);
    while (head != nullptr) {
        Container* block = head;
        const std::uintptr_t bits = headBits;
        const auto link = reinterpret_cast<std::uintptr_t>(block->nextDoomed);
        head = reinterpret_cast<Container*>(link & ~kLinkBits);
        headBits = link & kLinkBits;
        if ((bits & kLinkObject) != 0) {
            for (std::size_t i = 0; i < block->size; ++i) {
                freeText(block->members()[i].key);
                schedule(block->members()[i].value);
            }
        } else {
            for (std::size_t i = 0; i < block->size; ++i) {
                schedule(block->elements()[i]);
            }
        }
        if ((bits & kLinkHeap) != 0) {
            ::operator delete(static_cast<void*>(block));
        }
    }
    while (arenas != nullptr) {
        Arena* arena = arenas;
        arenas = arena->nextDoomed;
        freeArena(arena);
    }
}

bool Node::equal(const ZuJson& left, const ZuJson& right) {
    struct Pair {
        const ZuJson* a;
        const ZuJson* b;
    };
    zuheap::SmallStack<Pair> pending;
    pending.push_back(Pair{&left, &right});
    while (!pending.empty()) {
        const ZuJson* a = pending.back().a;
        const ZuJson* b = pending.back().b;
        pending.pop_back();
        if (a->type_ != b->type_) {
            return false;
        }
        switch (type(*a)) {
        case JSON_INT_TYPE:
            if (integer(*a) != integer(*b)) return false;
            break;
        case JSON_REAL_TYPE:
            if (real(*a) != real(*b)) return false;
            break;
        case JSON_BOOL_TYPE:
            if (boolean(*a) != boolean(*b)) return false;
            break;
        case JSON_STRING_TYPE:
            if (chars(*a) != chars(*b)) return false;
            break;
        case JSON_NULL_TYPE:
            break;
        case JSON_ARRAY_TYPE:
        case JSON_OBJECT_TYPE: {
            const Container* x = container(*a);
            const Container* y = container(*b);
            if (x->size != y->size) return false;
            for (std::size_t i = 0; i < x->size; ++i) {
                if (type(*a) == JSON_OBJECT_TYPE) {
                    if (chars(x->members()[i].key) != chars(y->members()[i].key)) return false;
                    pending.push_back(Pair{&x->members()[i].value, &y->members()[i].value});
                } else {
                    pending.push_back(Pair{&x->elements()[i], &y->elements()[i]});
                }
            }
            break;
        }
        }
    }
    return true;
}
