// A single lithium-ion cell for the charger model: its state of charge moves with the current
// that flows in or out, and its terminal voltage follows from the open-circuit voltage at that
// charge and the drop across its internal resistance. Host code; not thread-safe on its own (the
// charger model guards it).
#pragma once

#include <cstdint>

namespace hosti2c {

class BatteryModel {
  public:
    static constexpr double kDefaultCapacityMah = 2000.0;
    static constexpr double kInternalResistanceOhm = 0.15;

    // Full capacity; tests use a small cell to run a whole discharge in few updates.
    void set_capacity_mah(double mah);
    double capacity_mah() const { return capacity_mah_; }
    // State of charge 0..1 (clamped).
    void set_charge(double fraction);
    double charge() const { return charge_; }

    // Open-circuit voltage at the present charge, in mV.
    double open_circuit_mv() const;
    // Terminal voltage while `current_ma` flows (positive: charging), in mV.
    double terminal_mv(double current_ma) const;
    // Lets `current_ma` flow for `seconds`.
    void flow(double current_ma, double seconds);

  private:
    double capacity_mah_ = kDefaultCapacityMah;
    double charge_ = 0.8;
};

}  // namespace hosti2c
