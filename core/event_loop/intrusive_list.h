// A doubly linked list whose links live in the elements themselves, so that linking and unlinking
// never allocate and take constant time (also inside critical sections and interrupts).
#pragma once

namespace tamo {

template <typename T>
struct ListHook {
    T* prev = nullptr;
    T* next = nullptr;
};

// Elements carry one ListHook per list they can be on; the list does not record membership, the
// element's owner does.
template <typename T, ListHook<T> T::*Hook>
class IntrusiveList {
  public:
    bool empty() const { return head_ == nullptr; }
    T* front() const { return head_; }
    T* back() const { return tail_; }
    static T* prev(const T* node) { return (node->*Hook).prev; }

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
    }

    void push_back(T* node) { insert_after(tail_, node); }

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
    }

    T* pop_front() {
        T* node = head_;
        if (node != nullptr) remove(node);
        return node;
    }

  private:
    T* head_ = nullptr;
    T* tail_ = nullptr;
};

}  // namespace tamo
