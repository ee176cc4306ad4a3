// Pubsub hubs: a publisher hands a message to every subscriber's callback, synchronously, on the
// publisher's thread, newest subscriber first.
//
// A hub's lock is held while callbacks run: a callback must not subscribe to, unsubscribe from or
// publish on the same hub (it would wait on itself). Other threads may subscribe and unsubscribe
// during a publish; they wait until it ends. Not for interrupts.
#pragma once

typedef struct TamoPubSub TamoPubSub;
typedef struct TamoPubSubSubscription TamoPubSubSubscription;

typedef void (*TamoPubSubCallback)(const void* message, void* context);

// A hub with no subscribers. Hubs live as long as the system; there is no free.
TamoPubSub* tamo_pubsub_alloc();

// Adds a subscriber; the returned handle identifies it for unsubscribe.
TamoPubSubSubscription* tamo_pubsub_subscribe(TamoPubSub* pubsub, TamoPubSubCallback callback,
                                              void* context);

// Removes and frees a subscription; crashes when it is not in this hub.
void tamo_pubsub_unsubscribe(TamoPubSub* pubsub, TamoPubSubSubscription* subscription);

// Calls every subscriber with `message` and returns when all have returned.
void tamo_pubsub_publish(TamoPubSub* pubsub, const void* message);
