#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <cstdint>

namespace station_testing {

// The line the station logs, and the bare window prints, once its first frame is drawn; the
// milliseconds since its start follow.
inline const QString kFirstFrameLine = QStringLiteral("First frame drawn ");

// The station's log in the profile `folder` as far as it is written; empty before it is.
[[nodiscard]] QString stationLog(const QString& folder);

// The link between the station and the simulated drone: the key file they share and the
// station's UDP ports.
struct DemoLink {
  QString keyFile;
  std::uint16_t telemetryPort = 0;
  std::uint16_t registratorPort = 0;
  std::uint16_t videoPort = 0;
};

// A link through `keyFile` on ports free now.
[[nodiscard]] DemoLink demoLinkOnFreePorts(const QString& keyFile);

// The demo profile for `link`, made by the demo-profile program `program` with `extra` arguments
// in the profile `environment` names; what went wrong, empty when it was made within `limitMs`.
[[nodiscard]] QString makeDemoProfile(const QString& program,
                                      const QProcessEnvironment& environment, const DemoLink& link,
                                      const QStringList& extra, int limitMs);

// The simulated drone's arguments for its end of `link`; callers add what it sends.
[[nodiscard]] QStringList droneLinkArguments(const DemoLink& link);

}  // namespace station_testing
