#pragma once

// The sound devices' own state, inside the kit.
namespace kit {

// The values each device holds before detection (port, IRQ, DMA, card type).
void ResetDeviceValues();

}  // namespace kit
