#include "host/run/variables.h"

#include <algorithm>
#include <iterator>

namespace gaugehost {
namespace {

constexpr KnownVariable kVariables[] = {
    {.token = 22, .name = "radio_compass_bearing", .read_by = "radio compass pointer (added to 45)", .minimum = 0, .maximum = 360},
    {.token = 45, .name = "radio_compass_card", .read_by = "radio compass card", .minimum = 0, .maximum = 360},
    {.token = 61, .name = "airspeed", .read_by = "airspeed plain pointer (/100)", .minimum = 0, .maximum = 650},
    {.token = 63, .name = "airspeed_striped", .read_by = "airspeed striped pointer (/12800)", .minimum = 0, .maximum = 83200},
    {.token = 74, .name = "altitude", .read_by = "altimeter pointers", .minimum = 0, .maximum = 99999},
    {.token = 76, .name = "barometric_setting", .read_by = "altimeter drum", .minimum = 28.1, .maximum = 31.5},
    {.token = 328, .name = "flap_lever", .read_by = "flap indicator (/8000, a frame each)", .minimum = 0, .maximum = 16383},
    {.token = 351, .name = "load_factor", .read_by = "accelerometer (/624)", .minimum = -2496, .maximum = 6864},
    {.token = 562, .name = "oil_pressure", .read_by = "oil pressure (/200) and fuel pressure (/2000)", .minimum = 0, .maximum = 22000},
    {.token = 732, .name = "hydraulic_pressure", .read_by = "hydraulic pressure (/144000)", .minimum = 0, .maximum = 576000},
    {.token = 791, .name = "fuel_quantity", .read_by = "fuel quantity (/100)", .minimum = 0, .maximum = 3200},
};

}  // namespace

std::span<const KnownVariable> known_variables() { return kVariables; }

const KnownVariable* find_variable(std::string_view name) {
  auto found = std::find_if(std::begin(kVariables), std::end(kVariables), [&](const KnownVariable& v) { return v.name == name; });
  return found == std::end(kVariables) ? nullptr : found;
}

const KnownVariable* find_variable(ID32 token) {
  auto found = std::find_if(std::begin(kVariables), std::end(kVariables), [&](const KnownVariable& v) { return v.token == token; });
  return found == std::end(kVariables) ? nullptr : found;
}

}  // namespace gaugehost
