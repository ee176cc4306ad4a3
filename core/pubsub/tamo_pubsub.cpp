/*
 * Keeps each hub's subscriptions in a singly linked list guarded by the hub's own mutex. Subscribe
 * pushes onto the head, unsubscribe unlinks and frees one node, and publish walks the list calling
 * each callback, all under a HubLock, so list changes and publishes never overlap.
 */
#include "pubsub/tamo_pubsub.h"

#include "tamo.h"

struct TamoPubSubSubscription {
    TamoPubSubCallback callback;
    void* callback_context;
    TamoPubSubSubscription* next;
};

struct TamoPubSub {
    TamoPubSubSubscription* items = nullptr;  // newest first
    TamoMutex* mutex = nullptr;
};

namespace {

// Acquires the hub's mutex for one scope and releases it when the scope ends.
class HubLock {
  public:
    explicit HubLock(TamoPubSub* hub) : hub_(hub) {
        tamo_check(tamo_mutex_acquire(hub_->mutex, TamoWaitForever) == TamoStatusOk);
    }
    ~HubLock() { tamo_check(tamo_mutex_release(hub_->mutex) == TamoStatusOk); }
    HubLock(const HubLock&) = delete;
    HubLock& operator=(const HubLock&) = delete;

  private:
    TamoPubSub* hub_;
};

}  // namespace

TamoPubSub* tamo_pubsub_alloc() {
    auto* hub = new TamoPubSub();
    hub->mutex = tamo_mutex_alloc(TamoMutexTypeNormal);
    return hub;
}

TamoPubSubSubscription* tamo_pubsub_subscribe(TamoPubSub* pubsub, TamoPubSubCallback callback,
                                              void* context) {
    tamo_check(pubsub);
    tamo_check(callback);
    HubLock lock(pubsub);
    // The new node links to the current head, which keeps the list newest first.
    auto* subscription = new TamoPubSubSubscription{callback, context, pubsub->items};
    pubsub->items = subscription;
    return subscription;
}

void tamo_pubsub_unsubscribe(TamoPubSub* pubsub, TamoPubSubSubscription* subscription) {
    tamo_assert(pubsub);
    tamo_assert(subscription);
    bool found = false;
    {
        HubLock lock(pubsub);
        // Walks the links rather than the nodes, so removing the head and removing a later node
        // are the same assignment.
        for (TamoPubSubSubscription** link = &pubsub->items; *link; link = &(*link)->next) {
            if (*link == subscription) {
                *link = subscription->next;
                delete subscription;
                found = true;
                break;
            }
        }
    }
    // Checked only after the lock is released, so a missing subscription fails with the hub
    // unlocked.
    tamo_check(found);
}

void tamo_pubsub_publish(TamoPubSub* pubsub, const void* message) {
    tamo_check(pubsub);
    HubLock lock(pubsub);
    for (TamoPubSubSubscription* s = pubsub->items; s; s = s->next) {
        s->callback(message, s->callback_context);
    }
}
