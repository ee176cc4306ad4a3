// A minimal intrusive doubly linked list: the kernel keeps tasks and timers in several lists at
// once without allocating.
#pragma once

#include <cstddef>

namespace hostkernel::detail {

struct ListNode {
    ListNode* prev = nullptr;
    ListNode* next = nullptr;
    void* owner = nullptr;  // the element this node belongs to, set on insertion
    bool linked() const { return next != nullptr; }
};

template <typename T, ListNode T::*Member>
class IntrusiveList {
public:
    IntrusiveList() { clear(); }
    IntrusiveList(const IntrusiveList&) = delete;
    IntrusiveList& operator=(const IntrusiveList&) = delete;

    void clear() {
        head_.prev = &head_;
        head_.next = &head_;
        size_ = 0;
    }
    bool empty() const { return head_.next == &head_; }
    size_t size() const { return size_; }
    T* front() const { return empty() ? nullptr : owner(head_.next); }
    T* back() const { return empty() ? nullptr : owner(head_.prev); }
    T* next_of(T* item) const {
        ListNode* n = (item->*Member).next;
        return n == &head_ ? nullptr : owner(n);
    }

    void push_back(T* item) { insert_before(&head_, item); }
    void push_front(T* item) { insert_before(head_.next, item); }
    // Inserts `item` before `position` (null: at the back).
    void insert_before(T* position, T* item) {
        insert_before(position ? &(position->*Member) : &head_, item);
    }
    // Inserts after every element that does not come after `item` by `comes_before`: stable order
    // for equal keys.
    template <typename Less>
    void insert_sorted(T* item, Less comes_before) {
        T* pos = front();
        while (pos && !comes_before(*item, *pos)) pos = next_of(pos);
        insert_before(pos, item);
    }
    void remove(T* item) {
        ListNode& n = item->*Member;
        n.prev->next = n.next;
        n.next->prev = n.prev;
        n.prev = n.next = nullptr;
        --size_;
    }
    bool contains(const T* item) const { return (item->*Member).linked(); }

private:
    void insert_before(ListNode* pos, T* item) {
        ListNode& n = item->*Member;
        n.owner = item;
        n.next = pos;
        n.prev = pos->prev;
        pos->prev->next = &n;
        pos->prev = &n;
        ++size_;
    }
    static T* owner(ListNode* node) { return static_cast<T*>(node->owner); }

    ListNode head_;
    size_t size_ = 0;
};

}  // namespace hostkernel::detail
