// The proxy turn's bias: who takes it how, what a party that ends the bias makes of a holder that
// is inside, and the turn under many threads with writers ending biases all the time.
#include "core/proxy_turn.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "core/table_lock.h"
#include "tests/support/com_fakes.h"

namespace ttmx {
namespace {

using test::CountingUnknown;

// A turn and the table lock it is taken under, as the core holds them.
class TurnUnderLock {
  public:
    TurnUnderLock() : m_turn(ProxyTurn::Create()) {}
    ~TurnUnderLock() {
        if (m_turn) {
            m_turn->ReleaseFromEntry();
        }
    }
    ProxyTurn& Turn() { return *m_turn; }
    ShardedTableLock& Lock() { return m_lock; }
    // The entry's end: the turn leaves the table under the write side, the entry's reference goes
    // after it.
    void EndEntry() {
        ProxyTurn* turn = nullptr;
        {
            TableWriteLock write(m_lock);
            turn = m_turn;
            m_turn = nullptr;
        }
        turn->ReleaseFromEntry();
    }

    // As a look-up takes it: under the read side.
    bool TryTake(ProxyTurn::Holder& holder, bool reusing) {
        TableReadLock read(m_lock);
        return holder.TryTake(*m_turn, reusing);
    }
    // As a caller that found it taken waits for it: joins under the read side, ends a bias under
    // the write side, waits holding no lock.
    void AwaitTurn() {
        ProxyTurn::Waiter waiter;
        {
            TableReadLock read(m_lock);
            waiter.Join(*m_turn);
        }
        if (waiter.OfBiasedTurn()) {
            TableWriteLock write(m_lock);
            waiter.EndBias();
        }
        waiter.Await(nullptr);
    }
    void Take(ProxyTurn::Holder& holder, bool reusing) {
        while (!TryTake(holder, reusing)) {
            AwaitTurn();
        }
    }

  private:
    ShardedTableLock m_lock{0};
    ProxyTurn* m_turn;  // the entry's reference; m_lock's write side to clear it
};

// Runs `body` on a thread of its own and waits for it.
void OnOtherThread(const std::function<void()>& body) {
    std::thread other(body);
    other.join();
}

TEST(ProxyTurnBias, FollowsTheThreadThatTakesItAndEndsForGoodWhenAnotherThreadWantsIt) {
    TurnUnderLock table;
    ProxyTurn::Holder holder;
    ASSERT_TRUE(table.TryTake(holder, false));
    EXPECT_FALSE(holder.HoldsBiased()) << "a new turn is taken by compare-exchange";
    holder.Give();
    EXPECT_TRUE(table.Turn().Biased()) << "given with nobody waiting: biased to the giver";
    ASSERT_TRUE(table.TryTake(holder, true));
    EXPECT_TRUE(holder.HoldsBiased());
    holder.Give();
    EXPECT_TRUE(table.Turn().Biased());

    OnOtherThread([&] {
        ProxyTurn::Holder other;
        EXPECT_FALSE(table.TryTake(other, false)) << "biased to another thread";
        table.Take(other, false);
        EXPECT_FALSE(other.HoldsBiased());
        other.Give();
    });
    EXPECT_FALSE(table.Turn().Biased()) << "a turn wanted on two threads is not biased again";
    ASSERT_TRUE(table.TryTake(holder, false));
    EXPECT_FALSE(holder.HoldsBiased());
    holder.Give();
    EXPECT_FALSE(table.Turn().Biased());
}

// Every party that ends a bias while its holder is inside, from the holder's thread and from
// another: the holder becomes an ordinary one, which keeps the turn (and the proxy it reuses)
// until it gives, and no other caller takes the turn before.
TEST(ProxyTurnBias, HolderInsideWhenTheBiasEndsBecomesAnOrdinaryHolder) {
    enum class Party { kWaiterOfAnotherThread, kDetachOnAnotherThread, kDetachOnItsThread, kEntryEndOnAnotherThread };
    for (const Party party : {Party::kWaiterOfAnotherThread, Party::kDetachOnAnotherThread,
                              Party::kDetachOnItsThread, Party::kEntryEndOnAnotherThread}) {
        SCOPED_TRACE(static_cast<int>(party));
        TurnUnderLock table;
        CountingUnknown server, proxy;
        server.AddRef();  // the entry's references
        proxy.AddRef();
        ProxyTurn::Holder holder;
        ASSERT_TRUE(table.TryTake(holder, false));
        holder.Give();
        ASSERT_TRUE(table.TryTake(holder, true));
        ASSERT_TRUE(holder.HoldsBiased());
        ProxyTurn& turn = table.Turn();

        auto detach = [&] {
            TableWriteLock write(table.Lock());
            turn.KeepForReuse(&server, &proxy);
        };
        std::atomic<bool> waiterDone{false};
        std::thread waiter;
        switch (party) {
            case Party::kWaiterOfAnotherThread:
                waiter = std::thread([&] {
                    table.AwaitTurn();  // ends the bias, then waits for the holder
                    waiterDone = true;
                });
                while (turn.Biased()) {
                    std::this_thread::yield();
                }
                break;
            case Party::kDetachOnAnotherThread:
                OnOtherThread(detach);
                break;
            case Party::kDetachOnItsThread:
                detach();
                break;
            case Party::kEntryEndOnAnotherThread:
                OnOtherThread([&] { table.EndEntry(); });
                break;
        }
        EXPECT_FALSE(turn.Biased());
        if (party == Party::kDetachOnAnotherThread || party == Party::kDetachOnItsThread) {
            EXPECT_EQ(server.RefCount(), 2) << "the turn keeps the detached proxy for the holder";
            EXPECT_EQ(proxy.RefCount(), 2);
        }
        if (party != Party::kEntryEndOnAnotherThread) {
            OnOtherThread([&] {
                ProxyTurn::Holder other;
                EXPECT_FALSE(table.TryTake(other, false)) << "the holder still has the turn";
            });
        }
        EXPECT_FALSE(waiterDone.load());
        holder.Give();
        if (waiter.joinable()) {
            waiter.join();
        }
        EXPECT_TRUE(party != Party::kWaiterOfAnotherThread || waiterDone.load());
        EXPECT_EQ(server.RefCount(), 1) << "what the turn kept went with the holder's give";
        EXPECT_EQ(proxy.RefCount(), 1);
        if (party != Party::kEntryEndOnAnotherThread) {
            OnOtherThread([&] {
                ProxyTurn::Holder other;
                table.Take(other, false);  // biased to the holder again, or free
                EXPECT_TRUE(other.Holds());
            });
        }
        server.Release();
        proxy.Release();
    }
}

// Turns that one thread uses, turns that two threads share, and a writer that detaches proxies
// and ends entries (replacing their turns) all the time: no two callers ever hold a turn at once,
// and every reference the turns kept is dropped.
TEST(ProxyTurnBias, ManyThreadsAndAWriterEndingBiasesNeverShareATurn) {
    constexpr int kTurns = 6;
    constexpr int kCallersPerSharedTurn = 2;
    constexpr int kRounds = 4000;
    ShardedTableLock lock(0);
    // An entry of the table: its turn, and how many callers hold that turn now. A reload
    // replaces both (lock's write side).
    struct Slot {
        ProxyTurn* turn = ProxyTurn::Create();
        std::shared_ptr<std::atomic<int>> inside = std::make_shared<std::atomic<int>>(0);
    };
    std::vector<std::unique_ptr<Slot>> slots;
    for (int i = 0; i < kTurns; ++i) {
        slots.push_back(std::make_unique<Slot>());
    }
    CountingUnknown server, proxy;
    server.AddRef();
    proxy.AddRef();
    std::atomic<int> overlaps{0};
    std::atomic<bool> callersDone{false};

    auto caller = [&](int slotIndex, unsigned seed) {
        Slot& slot = *slots[static_cast<size_t>(slotIndex)];
        std::minstd_rand random(seed);
        for (int round = 0; round < kRounds; ++round) {
            ProxyTurn::Holder holder;
            std::shared_ptr<std::atomic<int>> inside;
            for (;;) {
                ProxyTurn::Waiter waiter;
                {
                    TableReadLock read(lock);
                    if (holder.TryTake(*slot.turn, (random() & 1) != 0)) {
                        inside = slot.inside;
                        break;
                    }
                    waiter.Join(*slot.turn);
                }
                if (waiter.OfBiasedTurn()) {
                    TableWriteLock write(lock);
                    waiter.EndBias();
                }
                waiter.Await(nullptr);
            }
            if (inside->fetch_add(1) != 0) {
                ++overlaps;
            }
            if ((random() & 7) == 0) {
                std::this_thread::yield();  // a slow check now and then
            }
            inside->fetch_sub(1);
            if ((random() & 3) == 0) {
                holder.EndReuse();
            }
            holder.Give();
        }
    };
    std::vector<std::thread> threads;
    unsigned seed = 1;
    for (int i = 0; i < kTurns; ++i) {
        const int callers = i % 2 == 0 ? 1 : kCallersPerSharedTurn;
        for (int c = 0; c < callers; ++c) {
            threads.emplace_back(caller, i, seed++);
        }
    }
    std::thread writer([&] {
        std::minstd_rand random(99);
        while (!callersDone.load()) {
            Slot& slot = *slots[random() % kTurns];
            ProxyTurn* ended = nullptr;
            {
                TableWriteLock write(lock);
                if (random() % 4 == 0) {
                    ended = slot.turn;  // a reload replaces the entry
                    slot.turn = ProxyTurn::Create();
                    slot.inside = std::make_shared<std::atomic<int>>(0);
                } else {
                    slot.turn->KeepForReuse(&server, &proxy);
                }
            }
            if (ended) {
                ended->ReleaseFromEntry();
            }
            std::this_thread::yield();
        }
    });
    for (std::thread& thread : threads) {
        thread.join();
    }
    callersDone = true;
    writer.join();
    for (auto& slot : slots) {
        slot->turn->ReleaseFromEntry();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(server.RefCount(), 1);
    EXPECT_EQ(proxy.RefCount(), 1);
    server.Release();
    proxy.Release();
}

}  // namespace
}  // namespace ttmx
