// Connections against real peers on 127.0.0.1, through the POSIX binding
// and its pump.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cstring>
#include <string>

#include "net/net_test_peer.h"
#include "net/net_test_support.h"
#include "net/socket_posix.h"

using nettest::Op;

namespace {

uint32_t ip(const char* text) { return inet_addr(text); }

// A test starts one operation with run, and drive then alternates scheduler steps with pump rounds
// until it has ended. The machines write through pointers into these fields, so a field handed to
// a push call must stay in place until that operation finishes or its task is killed.
struct Conn : nettest::Fixture {
  TestListener listener;
  int peer = -1;
  Op op{};
  Task* task = nullptr;

  // Operation arguments and results.
  AddressList list{};
  // A failed connect stores 0 here while the fixture starts from -1. TearDown closes only values
  // above 0, so both count as no socket.
  NetSocket sock = -1;
  // 99 is a result none of these tests expects, so a machine that ends without writing its result
  // fails the check.
  int32_t result = 99;
  uint32_t used = 0;
  std::string out;
  char in[8192];
  ConnBuffer* buffer = nullptr;
  int32_t status = 99;
  int32_t reply = 99;
  char line[REPLY_LINE_SIZE];
  const char* command = nullptr;

  void SetUp() override {
    nettest::Fixture::SetUp();
    ASSERT_EQ(net_bind(true), 0);
    // Fixed so that the per-address share can be predicted: with two addresses each gets 60000 ms.
    g_net_settings.connect_timeout_s = 120;
  }
  void TearDown() override {
    buffer_free(buffer);
    peer_close(peer);
    if (sock > 0) socket_close(sock);
    scheduler_reset();
    // A test may leave a connection in the window's record. It is closed before net_unbind takes
    // the socket binding away.
    kept_connection_close(&window.connection);
    net_unbind();
    nettest::Fixture::TearDown();
  }

  // The single op is reused, so the previous operation must have ended before the next run. A test
  // with two tasks at once brings a second Op.
  void run(int (*push)(void*)) {
    op.push = push;
    op.ctx = this;
    task = nettest::spawn(&op, &window);
  }
  // Steps tasks and pumps until the operation has finished (bounded).
  bool drive(int rounds = 400) {
    for (int i = 0; i < rounds; i++) {
      // Steps come before the pump because a notification nobody waits for is ignored: the machine
      // has to enter its wait first.
      steps();
      // finished is 1 after a normal end and 2 after task_kill; either one ends the loop.
      if (op.finished) return true;
      net_posix_pump(5);
    }
    return op.finished != 0;
  }
  void connect_to(std::initializer_list<const char*> addresses, int port) {
    // A fresh list, so that the count and preferred index of an earlier connect do not carry over.
    list = AddressList{};
    for (const char* a : addresses) list.addresses[list.count++] = ip(a);
    listen_port = port;
    // op.push is a plain function pointer, so the lambda cannot capture anything and gets the
    // fixture through ctx.
    run([](void* c) {
      Conn* t = static_cast<Conn*>(c);
      return push_connect(&t->sock, &t->list, htons(static_cast<uint16_t>(t->listen_port)), &t->result, &t->used,
                          "peer.test");
    });
  }
  // Host byte order. It is a field only because the lambda in connect_to cannot capture the port
  // argument.
  int listen_port = 0;

  // Connects sock to the listener and accepts the peer's end.
  void connected() {
    ASSERT_TRUE(listener.open());
    connect_to({"127.0.0.1"}, listener.port);
    ASSERT_TRUE(drive());
    ASSERT_EQ(result, 0);
    // The kernel completes the handshake from the listen backlog, so the connect above can succeed
    // before anything accepts it.
    peer = listener.accept_one();
    ASSERT_GE(peer, 0);
  }
  void read_reply(const char* cmd = nullptr) {
    command = cmd;
    // The buffer is kept between reads because bytes that arrive after one line stay in it for the
    // next. It is tied to the socket it was made for, so a test that changes sock must free it and
    // set it to null first.
    if (!buffer) buffer = buffer_new(sock);
    run([](void* c) {
      Conn* t = static_cast<Conn*>(c);
      return push_read_reply(t->buffer, &t->reply, t->line, t->command);
    });
  }
  void read_header() {
    if (!buffer) buffer = buffer_new(sock);
    run([](void* c) {
      Conn* t = static_cast<Conn*>(c);
      return push_read_header(t->buffer, &t->status);
    });
  }
  // Joins the unread bytes of every segment without consuming them. The header reader leaves the
  // header itself unread, so it shows up here too.
  std::string buffered() {
    std::string s;
    for (ConnBuffer* b = buffer; b; b = b->next) s.append(b->read, b->end);
    return s;
  }
};

TEST_F(Conn, ConnectsAndLeavesNoWaits) {
  connected();
  EXPECT_GT(sock, 0);
  EXPECT_EQ(used, ip("127.0.0.1"));
  EXPECT_EQ(list.preferred, 0);
  EXPECT_EQ(socket_waits_count(), 0);
}

TEST_F(Conn, RefusedAddressMovesOnAtOnce) {
  // Only 127.0.0.1 listens: 127.0.0.2 and .3 on the same port refuse.
  ASSERT_TRUE(listener.open());
  AddressList cached{};
  connect_to({"127.0.0.2", "127.0.0.1", "127.0.0.3"}, listener.port);
  ASSERT_TRUE(drive(50));  // well before any time-out
  EXPECT_EQ(result, 0);
  EXPECT_EQ(used, ip("127.0.0.1"));
  EXPECT_EQ(list.preferred, 1);
  (void)cached;
}

TEST_F(Conn, EveryAddressRefused) {
  ASSERT_TRUE(listener.open());
  int port = listener.port;
  // Opening and closing a listener yields a port number on which nothing listens, so both
  // addresses refuse.
  listener.close();
  connect_to({"127.0.0.1", "127.0.0.2"}, port);
  ASSERT_TRUE(drive(50));
  EXPECT_EQ(result, -1);
  EXPECT_EQ(sock, 0);
  EXPECT_EQ(socket_waits_count(), 0);
}

TEST_F(Conn, SendAndReceive) {
  connected();
  out = "GET / HTTP/1.0\r\n\r\n";
  run([](void* c) {
    Conn* t = static_cast<Conn*>(c);
    return push_send(t->sock, t->out.data(), static_cast<int32_t>(t->out.size()), &t->result);
  });
  ASSERT_TRUE(drive());
  EXPECT_EQ(result, static_cast<int32_t>(out.size()));
  EXPECT_EQ(peer_read(peer, out.size()), out);

  run([](void* c) {
    Conn* t = static_cast<Conn*>(c);
    return push_recv(t->sock, t->in, sizeof t->in, &t->result);
  });
  // The first steps let the receive enter its wait; the pump and the second steps would let it act
  // on any event that was wrongly delivered.
  steps();
  net_posix_pump(5);
  steps();
  EXPECT_EQ(op.finished, 0);  // nothing sent yet: waiting
  ASSERT_TRUE(peer_send(peer, "pong"));
  ASSERT_TRUE(drive());
  ASSERT_EQ(result, 4);
  EXPECT_EQ(std::string(in, 4), "pong");

  // The peer has read everything sent to it, so this close is an orderly end of stream. With
  // unread data it would be a reset, as in SendEndsWhenThePeerGoes.
  peer_close(peer);
  run([](void* c) {
    Conn* t = static_cast<Conn*>(c);
    return push_recv(t->sock, t->in, sizeof t->in, &t->result);
  });
  ASSERT_TRUE(drive());
  EXPECT_EQ(result, 0);  // orderly close
}

TEST_F(Conn, SendEndsWhenThePeerGoes) {
  connected();
  // The peer never reads these 16777216 bytes, so the send must stop part way and wait for room.
  out.assign(16 << 20, 'x');  // far more than the socket buffers hold
  run([](void* c) {
    Conn* t = static_cast<Conn*>(c);
    return push_send(t->sock, t->out.data(), static_cast<int32_t>(t->out.size()), &t->result);
  });
  for (int i = 0; i < 5; i++) {
    steps();
    net_posix_pump(5);
  }
  ASSERT_EQ(op.finished, 0);  // blocked on a full window
  peer_close(peer);           // unread data: the peer resets
  ASSERT_TRUE(drive());
  // A send that breaks off reports -1, not the number of bytes that had already gone out.
  EXPECT_EQ(result, -1);
}

TEST_F(Conn, ReplyLines) {
  // The last case is 4 + 596 = 600 characters before its CR LF. Cut at REPLY_LINE_MAX, 512, it
  // keeps "600 " and 508 of the y's.
  struct { std::string bytes; int32_t reply; std::string line; } cases[] = {
      {"220 ready\r\n", 220, "220 ready"},
      {"250-first of many\r\n", 250, "250-first of many"},
      {"hello\n", -1, "hello"},
      {"\r\n", -1, ""},
      {"600 " + std::string(596, 'y') + "\r\n", 600, "600 " + std::string(508, 'y')},
  };
  connected();
  // All cases share one connection and one buffer, so a read that took too much or left part of a
  // line behind would spoil the next case.
  for (auto& c : cases) {
    ASSERT_TRUE(peer_send(peer, c.bytes));
    read_reply();
    ASSERT_TRUE(drive()) << c.line;
    EXPECT_EQ(reply, c.reply) << c.line;
    EXPECT_EQ(line, c.line);
  }
}

TEST_F(Conn, ReplyLineSplitAcrossReadsAndCommandSent) {
  connected();
  read_reply("NOOP\r\n");
  steps();
  EXPECT_EQ(peer_read(peer, 6), "NOOP\r\n");
  // One byte per round: the first steps put the machine back into its wait and the second let it
  // take the byte, so even CR and LF arrive in separate reads.
  for (char ch : std::string("200 ok\r\n")) {
    ASSERT_TRUE(peer_send(peer, std::string(1, ch)));
    steps();
    net_posix_pump(5);
    steps();
  }
  ASSERT_TRUE(drive());
  EXPECT_EQ(reply, 200);
  EXPECT_STREQ(line, "200 ok");
}

TEST_F(Conn, PeerClosingMidLineEndsTheRead) {
  connected();
  ASSERT_TRUE(peer_send(peer, "220 never end"));
  peer_close(peer);
  read_reply();
  ASSERT_TRUE(drive(50));
  // The text starts with 220, but a line cut off by the close counts as a failure, so there is no
  // number. The partial text is still copied out.
  EXPECT_EQ(reply, -1);
  EXPECT_STREQ(line, "220 never end");
}

TEST_F(Conn, HeaderFromNginx) {
  TestNginx nginx;
  if (!nginx.start()) GTEST_SKIP() << "nginx not available";
  connect_to({"127.0.0.1"}, nginx.port);
  ASSERT_TRUE(drive());
  ASSERT_EQ(result, 0);
  out = "GET /index.html HTTP/1.0\r\n\r\n";
  run([](void* c) {
    Conn* t = static_cast<Conn*>(c);
    return push_send(t->sock, t->out.data(), static_cast<int32_t>(t->out.size()), &t->result);
  });
  ASSERT_TRUE(drive());
  read_header();
  ASSERT_TRUE(drive());
  EXPECT_EQ(status, HEADER_READ_COMPLETE);
  std::string got = buffered();
  // rfind with position 0 can match only at the very start, which makes it a prefix test. nginx
  // answers with HTTP/1.1 even to a 1.0 request.
  EXPECT_EQ(got.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("\r\n\r\n"), std::string::npos);
}

TEST_F(Conn, HeaderEndings) {
  // The third case has no blank line at all: its first byte, 0xff, has the top bit set, and that
  // alone ends the read.
  struct { std::string bytes; bool close; int32_t status; } cases[] = {
      {"HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody", false, HEADER_READ_COMPLETE},
      {"HTTP/1.0 200 OK\nA: b\n\nbody", false, HEADER_READ_COMPLETE},
      {"\xff\xd8\xff\xe0 a JPEG", false, HEADER_READ_NOT_HEADER},
      {"HTTP/1.0 200 OK\r\nA: b\r\n", true, HEADER_READ_EOF},
  };
  for (auto& c : cases) {
    // Each case gets its own connection, because one of them closes it and others leave body bytes
    // behind.
    connected();
    ASSERT_TRUE(peer_send(peer, c.bytes));
    if (c.close) peer_close(peer);
    read_header();
    ASSERT_TRUE(drive());
    EXPECT_EQ(status, c.status) << c.bytes;
    buffer_free(buffer);
    // read_header makes a new buffer only when this is null; the old one belongs to the socket
    // closed below.
    buffer = nullptr;
    peer_close(peer);
    socket_close(sock);
    sock = -1;
    listener.close();
  }
}

TEST_F(Conn, HeaderByteByByteAndAcrossSegments) {
  connected();
  // 17 bytes of status line, 8 of field name, 5000 of value and 4 of ending make 5029, more than
  // the 4096 of one segment. The blank line therefore falls in a later segment than the start.
  std::string head = "HTTP/1.0 200 OK\r\nX-Long: " + std::string(5000, 'z') + "\r\n\r\n";
  read_header();
  // 40 single bytes cover the status line with its CR LF, the field name and 15 of the z's, so the
  // first, incomplete match of the ending is spread over separate reads.
  for (size_t i = 0; i < 40; i++) {  // the start trickles in
    ASSERT_TRUE(peer_send(peer, head.substr(i, 1)));
    steps();
    net_posix_pump(2);
    steps();
  }
  ASSERT_TRUE(peer_send(peer, head.substr(40)));
  ASSERT_TRUE(drive());
  EXPECT_EQ(status, HEADER_READ_COMPLETE);
  EXPECT_NE(buffer->next, nullptr);  // more than one segment
  EXPECT_EQ(buffered(), head);
}

TEST_F(Conn, Liveness) {
  connected();
  EXPECT_EQ(connection_alive(sock), 0);
  ASSERT_TRUE(peer_send(peer, "stale bytes"));
  // Gives the bytes time to arrive, since the liveness test looks only at what is already pending.
  usleep(20000);
  EXPECT_EQ(connection_alive(sock), 0);  // discarded
  char c;
  // -1 means open but empty. A leftover byte would give 1 and a closed peer 0.
  EXPECT_EQ(::recv(sock, &c, 1, MSG_DONTWAIT), -1);
  peer_close(peer);
  usleep(20000);
  EXPECT_EQ(connection_alive(sock), -1);
}

TEST_F(Conn, NotificationQueuedForAClosedSocketIsNotTakenForItsSuccessor) {
  connected();
  peer_close(peer);
  usleep(20000);
  char c;
  ASSERT_EQ(::recv(sock, &c, 1, 0), 0);
  // The end of the stream has already been reached, so asking for FD_CLOSE queues a notification
  // at once. The pump is not run, so it stays undelivered.
  ASSERT_EQ(socket_select(sock, FD_CLOSE), 0);  // FD_CLOSE is now queued
  ASSERT_EQ(net_posix_queued(sock), 1);
  NetSocket old = sock;
  socket_close(sock);
  sock = -1;
  EXPECT_EQ(net_posix_queued(old), 0);

  connect_to({"127.0.0.1"}, listener.port);
  ASSERT_TRUE(drive());
  ASSERT_EQ(result, 0);
  // POSIX hands out the lowest free descriptor. sock was opened before the accepted peer, so its
  // number is the first to come back.
  EXPECT_EQ(sock, old);  // the same number again
  peer = listener.accept_one();
  run([](void* cx) {
    Conn* t = static_cast<Conn*>(cx);
    return push_recv(t->sock, t->in, sizeof t->in, &t->result);
  });
  // Had the old FD_CLOSE survived, it would now wake the wait of the new connection, which has the
  // same number.
  EXPECT_FALSE(drive(10));  // still waiting: nothing arrived
  ASSERT_TRUE(peer_send(peer, "data"));
  ASSERT_TRUE(drive());
  EXPECT_EQ(result, 4);
}

// ---- Connect decisions with a scripted library ----------------------------

int g_connects;
// Fails every time; what the failure means is decided by g_error_now. WSAEWOULDBLOCK stands for a
// connect in progress, anything else for an immediate error.
int NET_API scripted_connect(NetSocket, const NetSockaddr*, int) {
  g_connects++;
  return -1;
}
int g_error_now;
int NET_API scripted_error() { return g_error_now; }

// Holds the latest timer start. As the connect machine starts one for each pending attempt, socket
// also tells a test which socket to notify.
struct TimerCall {
  NetSocket socket;
  int32_t ms;
  int running;
} g_timer;
bool fake_timer_start(NetSocket s, int32_t ms) {
  g_timer = TimerCall{s, ms, 1};
  return true;
}
void fake_timer_stop(NetSocket) { g_timer.running = 0; }
void no_purge(NetSocket) {}

struct Decisions : Conn {
  void SetUp() override {
    Conn::SetUp();
    g_connects = 0;
    g_timer = TimerCall{};
    // Replaced after Conn::SetUp, because net_bind fills this table. The sockets themselves are
    // still real; only connect and the error query are scripted.
    g_sockets.connect = scripted_connect;
    g_sockets.WSAGetLastError = scripted_error;
    g_net_platform = NetPlatform{fake_timer_start, fake_timer_stop, no_purge};
  }
};

TEST_F(Decisions, ErrorsClassifiedAlikeAtOnceAndAsEvents) {
  // connects is the number of addresses tried. 3 means the error moves on to the next address, 1
  // that it ends the whole list, as WSAEADDRNOTAVAIL does.
  struct { int error; bool as_event; int connects; } cases[] = {
      {WSAECONNREFUSED, false, 3}, {WSAECONNREFUSED, true, 3}, {WSAETIMEDOUT, true, 3},
      {WSAENETUNREACH, false, 3},  {WSAEADDRNOTAVAIL, false, 1}, {WSAEADDRNOTAVAIL, true, 1},
  };
  for (auto& c : cases) {
    g_connects = 0;
    // For an event case connect reports a pending attempt, and the real error follows in the high
    // 16 bits of the event word.
    g_error_now = c.as_event ? WSAEWOULDBLOCK : c.error;
    connect_to({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, 9);
    for (int i = 0; i < 10 && !op.finished; i++) {
      steps();
      if (c.as_event && g_timer.running) socket_notify(g_timer.socket, FD_CONNECT | (uint32_t(c.error) << 16));
    }
    EXPECT_EQ(op.finished, 1) << c.error;
    EXPECT_EQ(result, -1) << c.error;
    EXPECT_EQ(g_connects, c.connects) << c.error << (c.as_event ? " event" : " at once");
    EXPECT_EQ(socket_waits_count(), 0);
  }
}

TEST_F(Decisions, TimeOutTriesTheNextAddressAndSpuriousWakesWait) {
  g_error_now = WSAEWOULDBLOCK;
  connect_to({"127.0.0.1", "127.0.0.2"}, 9);
  steps();
  ASSERT_EQ(g_connects, 1);
  EXPECT_EQ(g_timer.ms, 60000);
  // Wakes the task without an event. take_socket_event then returns 0 and blocks it again, so no
  // second attempt may start.
  task_unblock(task);
  steps();
  EXPECT_EQ(g_connects, 1);  // woken without an event: still waiting
  NetSocket first = g_timer.socket;
  connect_timeout_tick(first);
  steps();
  EXPECT_EQ(g_connects, 2);
  // The high 16 bits are zero, which means the connect succeeded.
  socket_notify(g_timer.socket, FD_CONNECT);
  steps();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(used, ip("127.0.0.2"));
  EXPECT_EQ(list.preferred, 1);
  EXPECT_EQ(g_timer.running, 0);
}

TEST_F(Decisions, KillPurgesWaitsAndLateNotificationsAreIgnored) {
  g_error_now = WSAEWOULDBLOCK;
  connect_to({"127.0.0.1"}, 9);
  steps();
  ASSERT_EQ(socket_waits_count(), 1);
  NetSocket s = g_timer.socket;
  task_kill(task);
  // Killing the task also runs the machine's clean-up: the timer stops and the caller gets -1
  // instead of an untouched result.
  EXPECT_EQ(op.finished, 2);
  EXPECT_EQ(socket_waits_count(), 0);
  EXPECT_EQ(g_timer.running, 0);
  EXPECT_EQ(result, -1);
  // The entry is gone, so both calls must find nothing and must not create a new one.
  socket_notify(s, FD_CONNECT);
  connect_timeout_tick(s);
  EXPECT_EQ(socket_waits_count(), 0);
}

TEST(ConnectTimeout, SharedAmongAddressesWithAFloor) {
  NetSettings saved = g_net_settings;
  // 120 s over 20 addresses would be 6000 ms and is raised to the floor of 15000; zero and
  // negative settings land there too. A count of 0 is treated as one address.
  struct { int seconds; int count; int32_t ms; } cases[] = {
      {120, 1, 120000}, {120, 2, 60000}, {120, 20, 15000}, {0, 1, 15000}, {-5, 3, 15000}, {120, 0, 120000},
  };
  for (auto& c : cases) {
    g_net_settings.connect_timeout_s = c.seconds;
    EXPECT_EQ(connect_timeout_for(c.count), c.ms) << c.seconds << "/" << c.count;
  }
  g_net_settings = saved;
}

// ---- Wait table and the kept connection ------------------------------------

TEST_F(Conn, WaitTableGrowsPastItsFirstSize) {
  // wait_for_socket enters the current task, so it has to be called from inside one. The numbers
  // are not real sockets; the table only compares them.
  run([](void*) {
    for (int i = 0; i < 40; i++)
      if (wait_for_socket(1000 + i) != 0) return -1;
    return 0;
  });
  steps();
  EXPECT_EQ(socket_waits_count(), 40);
  socket_notify(1039, FD_READ);
  uint32_t ev = 0;
  EXPECT_EQ(take_socket_event(1039, &ev), 1);
  EXPECT_EQ(ev, uint32_t(FD_READ));
  EXPECT_EQ(take_socket_event(1000, &ev), 0);  // nothing delivered for it
  task_kill(task);
  // One entry was freed when its event was taken; the kill frees the other 39.
  EXPECT_EQ(socket_waits_count(), 0);
}

TEST_F(Conn, KeptConnectionServesOneTaskAtATime) {
  connected();
  KeptConnection& kept = window.connection;
  kept_connection_store(&kept, KEPT_HTTP, ip("127.0.0.1"), sock, buffer_new(sock));
  NetSocket s = sock;
  sock = -1;  // the record owns it now

  // Statics, because the lambdas can use them without capturing anything.
  static NetSocket claimed[2];
  static KeptConnection* record;
  static AddressList* addresses;
  record = &kept;
  addresses = &list;
  run([](void*) {
    claimed[0] = kept_connection_claim(record, KEPT_HTTP, addresses);
    // Without the block the task would end here, and the test needs it alive while it holds the
    // claim.
    task_block(task_current());  // stays in the middle of its exchange
    return 0;
  });
  Task* first = task;
  steps();
  EXPECT_EQ(claimed[0], s);
  EXPECT_NE(kept.in_use, 0u);

  Op other{};
  other.push = [](void*) {
    claimed[1] = kept_connection_claim(record, KEPT_HTTP, addresses);
    return 0;
  };
  nettest::spawn(&other, &window);
  steps();
  EXPECT_EQ(claimed[1], -1);  // the parallel task connects on its own
  EXPECT_EQ(kept.socket, s);  // and leaves the first task's connection open

  // The claimer dies in mid-exchange, so the connection cannot serve another request: the record
  // is closed and emptied, not just released.
  task_kill(first);
  EXPECT_EQ(kept.kind, KEPT_NONE);
  EXPECT_EQ(kept.socket, -1);
  EXPECT_EQ(kept.buffer, nullptr);
}

TEST_F(Conn, KeptConnectionOfAnotherKindOrHostIsClosed) {
  connected();
  KeptConnection& kept = window.connection;
  kept_connection_store(&kept, KEPT_FTP, ip("127.0.0.1"), sock, nullptr);
  sock = -1;
  AddressList elsewhere{};
  elsewhere.count = 1;
  elsewhere.addresses[0] = ip("127.0.0.9");
  EXPECT_EQ(kept_connection_claim(&kept, KEPT_FTP, &elsewhere), -1);
  EXPECT_EQ(kept.kind, KEPT_NONE);
  EXPECT_EQ(kept.socket, -1);
}

}  // namespace
