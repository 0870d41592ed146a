// The shipper's Source over the follow engine (core/follow.h), which it
// shares with `log -f`: the engine's lines become records, its gap events
// the batch's gaps, and where the file read first stands the batch's
// position, in the position's one text form (core/cursor.h).
#ifndef TAVIKCTL_SHIP_LOG_SOURCE_H
#define TAVIKCTL_SHIP_LOG_SOURCE_H

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "core/cursor.h"
#include "core/follow.h"
#include "core/times.h"
#include "ship/ship.h"
#include "ship/this_host.h"

namespace tavikctl::ship {

class LogSource final : public Source, private FollowClient {
  public:
    // log_file: the log's file (DIR/zalmsnmp.log).
    LogSource(std::string log_file, HostIdentity host);
    ~LogSource() override;
    bool open(const std::optional<std::string> &position, std::string &error) override;
    bool next(Batch &batch, std::size_t most_lines, std::size_t most_bytes,
              std::string &error) override;
    const std::string &host() const override { return host_.name; }
    const std::string &log_key() const override { return log_file_; }

  private:
    bool read(HeldFile &held) override;
    void end_piece(HeldFile &held) override;
    void gap(const FollowGap &gap) override;
    void begun_again(const HeldFile &held, std::uint64_t lost) override;
    // One line (or piece) of held into the batch.
    void add(HeldFile &held, std::string_view text, std::uint64_t offset, bool fed);
    std::string position_of(const HeldFile &held) const;

    std::string log_file_;
    HostIdentity host_;
    std::unique_ptr<FolderWatch> watch_;
    std::unique_ptr<FollowEngine> engine_;
    LocalClock clock_;
    std::vector<ShipGap> gaps_;  // noticed while no batch was being cut
    // The batch being cut and its budget.
    Batch *batch_ = nullptr;
    std::size_t most_lines_ = 0, most_bytes_ = 0;
    // The one file of the batch's records, once it has one.
    bool batch_has_file_ = false;
    dev_t batch_device_ = 0;
    ino_t batch_inode_ = 0;
    std::string error_;
    // The long line whose pieces are being handed on: its file, where it
    // begins, where its next piece begins, how many pieces so far.
    dev_t piece_device_ = 0;
    ino_t piece_inode_ = 0;
    std::uint64_t piece_line_ = 0, piece_next_ = 0;
    std::uint32_t pieces_ = 0;
    std::time_t zone_time_ = 0;  // the last time whose zone offset was looked up
    int zone_ = 0;
};

}  // namespace tavikctl::ship

#endif
