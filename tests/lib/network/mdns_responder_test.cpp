// The mDNS responder's refusals (what it must not answer or must not read past) and where its
// answers go.
#include <gtest/gtest.h>

#include <vector>

#include "network/mdns_responder.h"

namespace {

TEST(MdnsResponder, MalformedOrForeignMessagesGetNoAnswer) {
    // The host name in this config is the one that the name bytes below spell out, so only that
    // query is answered.
    const MdnsConfig config{"tuvobox", {10, 0, 4, 20}, 80};
    // Twelve bytes, the size of a DNS header; with writes its flags argument into byte 2.
    const std::vector<uint8_t> header = {0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
    // Builds a message from a copy of the header, with byte 2 set to flags and the tail appended,
    // so each case differs from the others in just one part.
    auto with = [&](std::vector<uint8_t> tail, uint8_t flags = 0) {
        std::vector<uint8_t> m = header;
        m[2] = flags;
        m.insert(m.end(), tail.begin(), tail.end());
        return m;
    };
    // Length-prefixed labels, 7 letters and then 5, ended by a zero-length label.
    const std::vector<uint8_t> name = {7, 't', 'u', 'v', 'o', 'b', 'o', 'x',
                                       5, 'l', 'o', 'c', 'a', 'l', 0};
    std::vector<uint8_t> good = name;
    // A question is the name followed by two 16-bit fields, the type and then the class.
    good.insert(good.end(), {0, 1, 0, 1});
    struct Case {
        const char* what;
        std::vector<uint8_t> message;
        bool answered;
    };
    // Only the first case is well formed. The others test that the parser follows no pointer back
    // to itself, reads no label past the buffer, and needs a whole question and a whole header.
    const Case cases[] = {
        {"query for the host name", with(good), true},
        {"a response, not a query", with(good, 0x84), false},
        {"pointer to itself", with({0xC0, 12, 0, 1, 0, 1}), false},
        {"label past the end", with({20, 't', 'u'}), false},
        {"question cut before its type", with(name), false},
        {"too short for a header", {0, 1, 0}, false},
    };
    for (const Case& c : cases) {
        uint8_t reply[512];
        // A positive return is the length of a reply written to reply; zero means nothing is to be
        // sent.
        EXPECT_EQ(mdns_responder_handle(config, c.message.data(), c.message.size(), reply,
                                        sizeof reply) > 0,
                  c.answered)
            << c.what;
    }
    // Twenty bytes cannot hold the answer, so the handler has to return 0 instead of a shortened
    // reply.
    uint8_t tiny[20];
    EXPECT_EQ(
        mdns_responder_handle(config, with(good).data(), with(good).size(), tiny, sizeof tiny),
        0u);  // no room: nothing half-written is sent
}

TEST(MdnsResponder, AnswersGoToTheGroupUnlessTheQuerierWantsThemItself) {
    const std::vector<uint8_t> query = {0,   1,   0,   0,   0,   1,   0,   0,   0,   0, 0,
                                        0,   7,   't', 'u', 'v', 'o', 'b', 'o', 'x', 5, 'l',
                                        'o', 'c', 'a', 'l', 0,   0,   1,   0,   1};
    std::vector<uint8_t> unicast_asked = query;
    // Sets the top bit of the class field, the second-to-last byte of the question, which marks
    // the question as asking for a unicast answer.
    unicast_asked[query.size() - 2] |= 0x80;
    // Dropping three bytes leaves only the first byte of the type field, so the question is
    // incomplete.
    const std::vector<uint8_t> cut(query.begin(), query.end() - 3);
    struct Case {
        const char* what;
        // A reference is enough, since the vectors it points to live until the end of the test.
        const std::vector<uint8_t>& message;
        bool heard_on_group;
        uint16_t port;
        bool to_sender;
    };
    // These cases expect an answer to go to the sender when the query did not arrive on the group,
    // when it asked for unicast, or when it came from a port other than kMdnsPort. A question that
    // cannot be parsed goes to the group.
    const Case cases[] = {
        {"a query to the device's address", query, false, kMdnsPort, true},
        {"another responder's query on the group", query, true, kMdnsPort, false},
        {"a question asking for a unicast answer", unicast_asked, true, kMdnsPort, true},
        {"a simple resolver on another port", query, true, 40000, true},
        {"a question cut short", cut, true, kMdnsPort, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(mdns_responder_answers_sender(c.message.data(), c.message.size(),
                                                c.heard_on_group, c.port),
                  c.to_sender)
            << c.what;
    }
}

}  // namespace
