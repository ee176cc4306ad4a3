// A doubly linked list whose links live in the elements themselves, so that linking and unlinking
// never allocate and take constant time (also inside critical sections and interrupts). An element
// carries one ListHook per list it can be on. All-zero memory is a valid empty list and a valid
// unlinked hook, so structures from the zeroing heap need no further set-up.
#pragma once

#include <cstddef>

namespace tamo {

template <typename T>
struct ListHook {
    T* prev = nullptr;
    T* next = nullptr;
};

template <typename T, ListHook<T> T::*Hook>
class IntrusiveList {
  public:
    bool empty() const { return head_ == nullptr; }
    size_t size() const { return size_; }
    T* front() const { return head_; }
    T* back() const { return tail_; }
    static T* prev(const T* node) { return (node->*Hook).prev; }
    static T* next(const T* node) { return (node->*Hook).next; }
    bool contains(const T* node) const {
        const ListHook<T>& hook = node->*Hook;
        return hook.prev != nullptr || hook.next != nullptr || head_ == node;
    }

    // Links `node` after `position`, or at the head when `position` is null.
    void insert_after(T* position, T* node) {
        ListHook<T>& hook = node->*Hook;
        hook.prev = position;
        hook.next = position != nullptr ? (position->*Hook).next : head_;
        if (hook.next != nullptr)
            (hook.next->*Hook).prev = node;
        else
            tail_ = node;
        if (position != nullptr)
            (position->*Hook).next = node;
        else
            head_ = node;
        ++size_;
    }
    // Links `node` before `position`, or at the tail when `position` is null.
    void insert_before(T* position, T* node) {
        insert_after(position != nullptr ? prev(position) : tail_, node);
    }
    void push_back(T* node) { insert_after(tail_, node); }
    void push_front(T* node) { insert_after(nullptr, node); }
    // Links `node` after every element that `comes_before(node, element)` does not place it
    // ahead of: equal keys keep their insertion order.
    template <typename Less>
    void insert_sorted(T* node, Less comes_before) {
        T* position = head_;
        while (position != nullptr && !comes_before(*node, *position))
            position = next(position);
        insert_before(position, node);
    }

    void remove(T* node) {
        ListHook<T>& hook = node->*Hook;
        if (hook.prev != nullptr)
            (hook.prev->*Hook).next = hook.next;
        else
            head_ = hook.next;
        if (hook.next != nullptr)
            (hook.next->*Hook).prev = hook.prev;
        else
            tail_ = hook.prev;
        hook = {};
        --size_;
    }

    T* pop_front() {
        T* node = head_;
        if (node != nullptr) remove(node);
        return node;
    }

    // Forgets every element without touching their hooks (the elements are gone).
    void clear() {
        head_ = tail_ = nullptr;
        size_ = 0;
    }

  private:
    T* head_ = nullptr;
    T* tail_ = nullptr;
    size_t size_ = 0;
};

}  // namespace tamo
