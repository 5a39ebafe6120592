// A bad network link of a test's own (Linux, as root): two network
// namespaces, the host's and the player's, joined through vde2 (a hub with a
// tap device in the host's namespace, and wirefilter, which delays each packet
// by the link's delay plus or minus its jitter, with a tap device in the
// player's), with nftables in the player's namespace dropping a share of the
// packets, or all of them (an outage), or every full-sized one (a stall: the
// connection opens and the request goes out, but no data comes back).
//
// Nothing outlives the test, also when it is killed: the namespaces exist
// only while this process holds them or processes live in them; the hub and
// the filter read their console from a pipe of ours and quit at its end; every
// other process started in a namespace has a parent-death signal. No name is
// global: the devices live inside the namespaces, and the hub's socket in a
// temporary folder of the test's.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/result.h"

namespace hm::testsupport {

class BadLink {
 public:
  struct Shape {
    int delayMs = 0;
    int jitterMs = 0;
    int lossPercent = 0;
  };
  enum class Side { Host, Player };

  // Why the link cannot be made here ("" when it can), for GTEST_SKIP.
  static std::string Unavailable();
  static Result<std::unique_ptr<BadLink>> Make(const Shape& shape);
  ~BadLink();
  BadLink(const BadLink&) = delete;
  BadLink& operator=(const BadLink&) = delete;

  // The host's address as the player reaches it, and the player's.
  static std::string HostAddress();
  static std::string PlayerAddress();

  // Puts the calling thread, and every thread or process it starts, into one
  // side's namespace for its lifetime; then back where it was.
  class Inside {
   public:
    ~Inside();
    Inside(const Inside&) = delete;
    Inside& operator=(const Inside&) = delete;
    Inside(Inside&& other) noexcept;

   private:
    friend class BadLink;
    explicit Inside(int previous) : previous_(previous) {}
    int previous_ = -1;
  };
  [[nodiscard]] Inside Enter(Side side) const;

  // Starts argv[0] (a full path) in a side's namespace with its output to
  // log; it is killed when the test process ends. Start it from a thread that
  // outlives it (the parent-death signal follows the starting thread).
  Result<int> Spawn(Side side, const std::vector<std::string>& argv, const fs::path& log);
  // Runs argv to its end in a side's namespace; its output becomes the error.
  Error Run(Side side, const std::vector<std::string>& argv);

  // Every packet of the link dropped, both ways, until switched off.
  Error SetOutage(bool on);
  // Every packet to the player longer than a bare acknowledgement dropped,
  // until switched off: connections open and requests go out, but no data
  // comes back.
  Error SetStall(bool on);

 private:
  BadLink() = default;
  Error start(const Shape& shape);
  Error waitForDevice(Side side, const std::string& name);
  Error setCut(const std::string& rule);
  int fdOf(Side side) const { return side == Side::Host ? host_ : player_; }

  int host_ = -1, player_ = -1;  // namespace descriptors
  std::string hostTap_, playerTap_, table_;
  fs::path dir_;               // the hub's socket, logs
  std::vector<int> consoles_;  // write ends of the hub's and filter's stdin
  std::vector<int> children_;
};

}  // namespace hm::testsupport
