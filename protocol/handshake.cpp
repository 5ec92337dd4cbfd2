#include "protocol/handshake.h"

#include "platform/dos.h"
#include "platform/pc_platform.h"
#include "serial/serial_port.h"
#include "serial/tick_timers.h"
#include "settings/link_settings.h"
#include "status/messages.h"
#include "wire/contract.h"

namespace kpz {

HandshakeState handshakeState;

namespace {

constexpr std::uint16_t kHandshakeTicks = 180;  // ticks, about 9.9 s for the whole exchange
constexpr std::uint16_t kProbeDropTicks = 2;    // ticks: what arrives after the probe is dropped
// A flash erase takes seconds; a modem silent for a minute here is gone.
constexpr std::uint16_t kEraseReportTicks = 1092;  // ticks, about 60 s

constexpr std::uint8_t kCountryFixed = 0xE2;
// The platform codes this program may program, and the country code accepted
// besides the fixed one.
constexpr std::uint16_t acceptedPlatforms[] = {13, 12, 2, 5, 9};
constexpr std::uint16_t acceptedCountries[] = {0};

// Identification positions, in arrival order.
constexpr int kSignOnPosition = 0;
constexpr int kCountryPosition = 1;
constexpr int kPlatformPosition = 2;
constexpr int kCheckPosition = 3;
constexpr int kIdentificationBytes = 5;

bool isSignOnValue(std::uint8_t value) {
  for (const std::uint8_t signOn : wire::signOnValues) {
    if (value == signOn) {
      return true;
    }
  }
  return false;
}

bool isAcceptedPlatform(std::uint8_t value) {
  for (const std::uint16_t platform : acceptedPlatforms) {
    if (value == platform) {
      return true;
    }
  }
  return false;
}

bool isAcceptedCountry(std::uint8_t value) {
  if (value == kCountryFixed) {
    return true;
  }
  for (const std::uint16_t country : acceptedCountries) {
    if (value == country) {
      return true;
    }
  }
  return false;
}

void applyDivisor(std::uint8_t divisor) {
  linkSettings.divisor = divisor;
  setDivisor();
}

// Waits for one byte from the modem until timeoutTicks runs out. -1 with the
// byte stored, or 0 once the deadline has passed.
std::int16_t awaitByte(std::uint8_t* destination) {
  for (;;) {
    if (tickTimers.timeoutTicks == 0) {
      return 0;
    }
    if (pollByte(destination) != 0) {
      return -1;
    }
    PcPlatform::idle();
  }
}

// One of the modem's reports after an accepted handshake, stored as the
// current status: the byte, or 13 when the modem stays silent for the whole
// wait. False on that timeout.
bool awaitReport() {
  tickTimers.timeoutTicks = kEraseReportTicks;
  std::uint8_t report = 0;
  if (awaitByte(&report) == 0) {
    runState.currentStatus = status::kNotResponding;
    return false;
  }
  runState.currentStatus = report;
  return true;
}

// Sign-on: anything that is not a sign-on value is line noise or a modem
// still waking up, and is dropped. A deadline passed here fails at the echo.
void awaitSignOn(std::uint8_t* signOn) {
  for (;;) {
    if (tickTimers.timeoutTicks == 0) {
      return;
    }
    std::uint8_t received = 0;
    if (pollByte(&received) != 0) {
      if (isSignOnValue(received)) {
        *signOn = received;
        return;
      }
      continue;  // dropped; the next byte may be waiting already
    }
    PcPlatform::idle();
  }
}

// The probe goes out at 19200 bps; the modem answers it at 9600 bps, so the
// echo proves that it follows both speed changes. True with the line back at
// the user's rate; false after the whole window, the line left at 9600 bps.
bool echoProbe() {
  const std::uint8_t userDivisor = linkSettings.divisor;
  applyDivisor(wire::kProbeDivisor);
  sendByte(wire::speedProbe);

  // Whatever comes in while the speeds change over is garbage.
  tickTimers.delayTicks = kProbeDropTicks;
  while (tickTimers.delayTicks != 0) {
    std::uint8_t dropped = 0;
    if (pollByte(&dropped) != 0) {
      continue;  // every byte of the window is dropped, however many wait
    }
    PcPlatform::idle();
  }

  applyDivisor(wire::kEchoDivisor);
  std::uint8_t echo = 0;
  if (awaitByte(&echo) == 0 || echo != wire::speedProbe) {
    while (tickTimers.timeoutTicks != 0) {
      PcPlatform::idle();
    }
    return false;
  }

  applyDivisor(userDivisor);
  return true;
}

// Judges the identification and answers it: the stage byte and the stage
// code when the modem may be programmed, else the reject byte and the reason.
StatusCode judgeIdentification(const std::uint8_t* identification, std::uint8_t stageByte,
                               std::uint16_t codeSelector) {
  if (isAcceptedPlatform(identification[kPlatformPosition])) {
    handshakeState.platformAccepted = 1;
  }
  if (isAcceptedCountry(identification[kCountryPosition])) {
    handshakeState.countryAccepted = 1;
  }

  if (handshakeState.platformAccepted != 0 && handshakeState.countryAccepted != 0 &&
      identification[kCheckPosition] == 0) {
    const auto& stageCode =
        codeSelector == kModemCodeSelector ? wire::modemCodeStageCode : wire::loaderStageCode;
    sendByte(stageByte);
    for (const std::uint8_t value : stageCode) {
      sendByte(value);
    }
    return status::kHandshakeComplete;
  }

  sendByte(wire::kRejectByte);
  if (handshakeState.platformAccepted == 0) {
    return status::kPlatformIncompatible;
  }
  if (handshakeState.countryAccepted == 0) {
    return status::kCountryIncompatible;
  }
  return status::kHandshakeFailed;
}

}  // namespace

StatusCode handshake(std::uint8_t stageByte, std::uint16_t codeSelector) {
  tickTimers.timeoutTicks = kHandshakeTicks;

  for (const std::uint8_t value : wire::wakeUpSequence) {
    sendByte(value);
  }

  // Positions that never receive a byte keep values that cannot pass: no
  // accepted country or platform, and a nonzero check byte, so a modem that
  // falls silent mid-identification is rejected rather than judged on stale data.
  std::uint8_t identification[kIdentificationBytes] = {0, 0xFF, 0xFF, 0xFF, 0xFF};

  awaitSignOn(&identification[kSignOnPosition]);
  if (!echoProbe()) {
    return status::kHandshakeFailed;
  }
  for (int position = 1; position < kIdentificationBytes; ++position) {
    if (awaitByte(&identification[position]) == 0) {
      break;
    }
  }
  return judgeIdentification(identification, stageByte, codeSelector);
}

int lookForModem(std::uint8_t stageByte, std::uint16_t codeSelector) {
  Stdio::putLine("  Looking for modem...");

  runState.currentStatus = handshake(stageByte, codeSelector);
  if (runState.currentStatus != status::kHandshakeComplete) {
    return 0;
  }

  // First report: the erase has started (normally 21). A modem silent here
  // ends the stage at once; the final message says so.
  if (!awaitReport()) {
    return 0;
  }
  if (linkSettings.displayOn != 0) {
    printMessage(runState.currentStatus);
  }

  // Second report: 22 once the flash is erased, anything else is an error. A
  // 20 here would end the run as a success with no image sent: it is an
  // unexpected byte.
  if (!awaitReport()) {
    return 0;
  }
  if (runState.currentStatus == status::kSuccess) {
    runState.currentStatus = status::kUnexpectedByte;
  }
  return runState.currentStatus == status::kErased ? 1 : 0;
}

}  // namespace kpz
