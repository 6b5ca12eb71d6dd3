// The core model's interrupt delivery: priority order, the global mask, enabling a pending
// interrupt, level lines, SysTick periods and WFI.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cortex_m.h"
#include "fresh_board.h"
#include "sim_core.h"

namespace {

// Handlers append their names to one shared log, and the tests compare it with the order in which
// the core model should have run them. in_fresh_board forks a child for each body, so the log
// starts empty and needs clearing only between phases of one test. Delivery is synchronous: a
// handler runs inside the call that makes it eligible, such as NVIC_SetPendingIRQ, cpu_irq_enable
// or a step of virtual time, so a check can follow directly.
std::vector<std::string> taken;

void on_irq1() { taken.push_back("irq1"); }
void on_irq2() { taken.push_back("irq2"); }
void on_irq3() { taken.push_back("irq3"); }
void on_tick() { taken.push_back("tick"); }

// IRQ 2 at a higher priority than IRQ 1, pended from inside IRQ 1's handler: it preempts.
void irq1_pends_irq2() {
  taken.push_back("irq1 in");
  NVIC_SetPendingIRQ(static_cast<IRQn_Type>(2));
  taken.push_back("irq1 out");
}

// The same from IRQ 2 at a lower priority: it waits until IRQ 1 returns.
void irq1_pends_irq3() {
  taken.push_back("irq1 in");
  NVIC_SetPendingIRQ(static_cast<IRQn_Type>(3));
  taken.push_back("irq1 out");
}

IRQn_Type irq(int n) { return static_cast<IRQn_Type>(n); }

}  // namespace

TEST(CoreDelivery, PendingInterruptsAreTakenByPriorityThenNumber) {
  in_fresh_board([] {
    sim::set_handler(1, on_irq1);
    sim::set_handler(2, on_irq2);
    sim::set_handler(3, on_irq3);
    // A lower number is more urgent. IRQ 2 at 1 goes first; IRQs 1 and 3 tie at 2, and the tie
    // goes to the lower interrupt number.
    NVIC_SetPriority(irq(1), 2);
    NVIC_SetPriority(irq(2), 1);
    NVIC_SetPriority(irq(3), 2);
    cpu_irq_disable();
    // The order 3, 1, 2 differs from the expected delivery, so plain first-come delivery would
    // fail the check.
    for (int n : {3, 1, 2}) {
      NVIC_EnableIRQ(irq(n));
      NVIC_SetPendingIRQ(irq(n));
    }
    EXPECT_TRUE(taken.empty()) << "masked interrupts must wait";
    EXPECT_TRUE(sim::irq_state(1).pending);
    cpu_irq_enable();
    EXPECT_EQ(taken, (std::vector<std::string>{"irq2", "irq1", "irq3"}));
    EXPECT_FALSE(sim::irq_state(1).pending);
  });
}

TEST(CoreDelivery, EnablingAPendingInterruptTakesItAtOnce) {
  in_fresh_board([] {
    sim::set_handler(1, on_irq1);
    NVIC_SetPendingIRQ(irq(1));
    EXPECT_TRUE(taken.empty()) << "a disabled interrupt stays pending";
    EXPECT_TRUE(sim::irq_state(1).pending);
    NVIC_EnableIRQ(irq(1));
    EXPECT_EQ(taken, std::vector<std::string>{"irq1"});
    // Disabled first, because an enabled interrupt would be taken inside the pend call and leave
    // nothing to clear.
    NVIC_DisableIRQ(irq(1));
    NVIC_SetPendingIRQ(irq(1));
    NVIC_ClearPendingIRQ(irq(1));
    NVIC_EnableIRQ(irq(1));
    EXPECT_EQ(taken.size(), 1u) << "a cleared pending state is not taken";
  });
}

TEST(CoreDelivery, HigherPriorityPreemptsAndLowerWaitsForReturn) {
  in_fresh_board([] {
    sim::set_handler(2, on_irq2);
    sim::set_handler(3, on_irq3);
    NVIC_SetPriority(irq(1), 3);
    NVIC_SetPriority(irq(2), 1);
    // The same priority as IRQ 1: an equal priority does not preempt, so irq3 is logged after
    // "irq1 out".
    NVIC_SetPriority(irq(3), 3);
    for (int n : {2, 3}) NVIC_EnableIRQ(irq(n));

    sim::set_handler(1, irq1_pends_irq2);
    NVIC_EnableIRQ(irq(1));
    NVIC_SetPendingIRQ(irq(1));
    EXPECT_EQ(taken, (std::vector<std::string>{"irq1 in", "irq2", "irq1 out"}));

    taken.clear();
    sim::set_handler(1, irq1_pends_irq3);
    NVIC_SetPendingIRQ(irq(1));
    EXPECT_EQ(taken, (std::vector<std::string>{"irq1 in", "irq1 out", "irq3"}));
  });
}

TEST(CoreDelivery, LevelLineRepeatsWhileAssertedAndWaitsWhileMasked) {
  in_fresh_board([] {
    // Static, so that the captureless handler can reach it.
    static int count = 0;
    sim::set_handler(5, [] {
      // The line stays high after the first two calls, so the handler is entered again each time;
      // the third lowers it and ends the repeats.
      if (++count == 3) sim::irq_set_line(5, false);  // the handler empties the device
    });
    NVIC_EnableIRQ(irq(5));
    cpu_irq_disable();
    sim::irq_set_line(5, true);
    EXPECT_EQ(count, 0);
    cpu_irq_enable();
    EXPECT_EQ(count, 3);
    EXPECT_FALSE(sim::irq_state(5).pending);
  });
}

TEST(CoreDelivery, EventsRaiseInterruptsAsTimePassesAndWfiWakes) {
  in_fresh_board([] {
    sim::set_handler(4, on_irq1);
    NVIC_EnableIRQ(irq(4));
    sim::schedule_at(1000, [] { sim::irq_pulse(4); });
    sim::schedule_at(5000, [] { sim::irq_pulse(4); });
    // Sleeping moves virtual time straight to the first event at 1000. The later steps then stop
    // one cycle short of 5000 and exactly on it.
    cpu_wfi();
    EXPECT_EQ(sim::now(), 1000u);
    EXPECT_EQ(taken.size(), 1u);
    sim::advance_to(4999);
    EXPECT_EQ(taken.size(), 1u);
    sim::advance_by(1);
    EXPECT_EQ(taken.size(), 2u);
    // With interrupts masked, WFI still wakes on the pending interrupt but does not take it.
    sim::schedule_at(9000, [] { sim::irq_pulse(4); });
    cpu_irq_disable();
    cpu_wfi();
    EXPECT_EQ(sim::now(), 9000u);
    EXPECT_EQ(taken.size(), 2u);
    cpu_irq_enable();
    EXPECT_EQ(taken.size(), 3u);
  });
}

TEST(CoreSysTick, PeriodIsReloadPlusOneAndLowestPriorityYields) {
  in_fresh_board([] {
    sim::set_handler(-1, on_tick);
    sim::set_handler(7, on_irq1);
    // Counting from 999 down through 0 takes 1000 cycles, so ticks fall at 1000, 2000 and 3000.
    systick_set_reload(999);
    // The top three bits set make SysTick less urgent than IRQ 7, which keeps its default
    // priority.
    systick_set_priority_byte(0xE0);
    systick_set_current(0);
    // The three low bits start the counter, enable its interrupt and select the core clock.
    systick_set_control(7);
    sim::advance_to(999);
    EXPECT_TRUE(taken.empty());
    sim::advance_to(1000);
    EXPECT_EQ(taken, std::vector<std::string>{"tick"});
    sim::advance_to(3000);
    EXPECT_EQ(sim::systick_count(), 3u);
    // A device interrupt at the default priority comes first when both are pending.
    taken.clear();
    NVIC_EnableIRQ(irq(7));
    cpu_irq_disable();
    sim::advance_to(4000);
    NVIC_SetPendingIRQ(irq(7));
    cpu_irq_enable();
    EXPECT_EQ(taken, (std::vector<std::string>{"irq1", "tick"}));
    // Stopping the counter holds the count at 4, although six more periods would fit before 10000.
    systick_set_control(0);
    sim::advance_to(10000);
    EXPECT_EQ(sim::systick_count(), 4u);
  });
}

TEST(CorePower, WfiWithNothingToWakeHaltsAndPowerOffStopsTime) {
  in_fresh_board([] {
    // No event is scheduled yet, so the sleep could never end and the model throws.
    EXPECT_THROW(cpu_wfi(), sim::Halted);
    sim::power_off_at(sim::from_ms(5));
    sim::schedule_at(sim::from_ms(10), [] { ADD_FAILURE() << "an event past power-off ran"; });
    EXPECT_THROW(cpu_wfi(), sim::PowerOff);
    EXPECT_EQ(sim::now(), sim::from_ms(5));
  });
}
