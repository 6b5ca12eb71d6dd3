// The SD/MMC controller (a DesignWare-class host), the bus front end of the SD card in the
// slot (sim/parts/sdcard.h): its registers, a table of offsets with one handler each; the
// card clock it makes from BASE_SDIO_CLK, CLKDIV and the update-clock command; commands on
// the bus for the bits they take at that clock; data through the 32-word FIFO or the
// internal DMA's descriptors; and the raw status bits and IRQ 6 as the controller's register
// description gives them. It checks what the firmware asks of it: a register written while
// a command is being taken (HLE), a command with the card clock off, identification above
// 400 kHz, a card clock above 25 MHz, the first CMD0 without the 80 initialisation clocks,
// block sizes and counts, the bus width against the card's, and commands the card does not
// take.
#include <cstdio>
#include <cstring>

#include "chip_sdmmc.h"
#include "lpc_regs.h"
#include "sdcard.h"
#include "sdmmc_host.h"
#include "soc.h"

namespace chipsim {

namespace {

namespace reg = lpc::sdmmc;
using sim::SdCard;

// A register's offset in the block.
constexpr std::uint32_t off(lpc::Address a) { return static_cast<std::uint32_t>(a - reg::base); }
constexpr std::uint32_t block_bytes = sim::sd_bus::block_bytes;
constexpr double identification_max_hz = sdmmc_identification_hz;
constexpr double transfer_max_hz = sdmmc_transfer_hz;
constexpr double clock_tolerance = 1.001;

}  // namespace

class Sdmmc : public Block {
 public:
  Sdmmc(Soc& soc, const std::string& image)
      : Block(soc, "SDMMC"),
        card_([&soc] { return soc.machine().now(); }, static_cast<double>(ticks_per_second)) {
    if (!image.empty()) insert(image);
    // What the card store wrote becomes the image when its file operation ends (it disables
    // the SD interrupt from thread mode then), so a PC process killed during a save leaves
    // the card as it was before the save.
    soc.machine().on_thread_disable(irq::sdio, [this] {
      if (card_.present()) card_.image().commit();
    });
  }
  bool insert(const std::string& path) {
    if (!card_.open(path)) return false;
    card_.image().set_steps(sim::ImageDevice::Steps::explicit_commit);
    card_.enter();
    return true;
  }
  void eject() { card_.eject(); }
  sim::ImageDevice* image() { return card_.present() ? &card_.image() : nullptr; }
  CardWrites writes() const {
    const SdCard::Stats& s = card_.stats();
    return {s.blocks_taken, s.first_write.has_value(), s.first_write.value_or(0),
            s.last_programmed};
  }

  std::uint32_t read(std::uint32_t offset, unsigned) override {
    if (!clocked(clk::m4_sdio)) return 0;
    if (offset >= off(reg::data)) return fifo_pop();
    if (offset >= off(reg::resp0) && offset < off(reg::resp0) + 16)
      return resp_[(offset - off(reg::resp0)) / 4];
    if (const Register* r = find(offset); r != nullptr && r->read != nullptr)
      return (this->*r->read)();
    return offset < regs_.size() * 4 ? regs_[offset / 4] : 0;
  }
  void write(std::uint32_t offset, unsigned, std::uint32_t v) override {
    if (!clocked(clk::m4_sdio)) return;
    if (offset >= off(reg::data)) return fifo_push(v);
    if (const Register* r = find(offset); r != nullptr && r->write != nullptr)
      return (this->*r->write)(v);
    if (offset < regs_.size() * 4) regs_[offset / 4] = v;
  }

 private:
  // A register with handlers of its own; the others hold what is written.
  struct Register {
    lpc::Address address;
    std::uint32_t (Sdmmc::*read)();
    void (Sdmmc::*write)(std::uint32_t v);
  };
  static const Register* find(std::uint32_t offset) {
    static constexpr Register table[] = {
        {reg::ctrl, nullptr, &Sdmmc::write_ctrl},
        {reg::clkdiv, nullptr, &Sdmmc::write_clock<reg::clkdiv>},
        {reg::clksrc, nullptr, &Sdmmc::write_clock<reg::clksrc>},
        {reg::clkena, nullptr, &Sdmmc::write_clock<reg::clkena>},
        {reg::intmask, nullptr, &Sdmmc::write_intmask},
        {reg::cmd, &Sdmmc::read_cmd, &Sdmmc::command},
        {reg::mintsts, &Sdmmc::read_mintsts, nullptr},
        {reg::rintsts, &Sdmmc::read_rintsts, &Sdmmc::write_rintsts},
        {reg::status, &Sdmmc::read_status, nullptr},
        {reg::cdetect, &Sdmmc::read_cdetect, nullptr},
        {reg::wrtprt, &Sdmmc::read_wrtprt, nullptr},
        {reg::tcbcnt, &Sdmmc::read_tcbcnt, nullptr},
        {reg::tbbcnt, &Sdmmc::read_tbbcnt, nullptr},
        {reg::bmod, nullptr, &Sdmmc::write_bmod},
        {reg::pldmnd, nullptr, &Sdmmc::write_pldmnd},
        {reg::idsts, &Sdmmc::read_idsts, &Sdmmc::write_idsts},
    };
    for (const Register& r : table) {
      if (off(r.address) == offset) return &r;
    }
    return nullptr;
  }

  std::uint32_t& at(lpc::Address a) { return regs_[off(a) / 4]; }
  std::uint32_t at(lpc::Address a) const { return regs_[off(a) / 4]; }

  // ---- Register handlers.
  std::uint32_t read_cmd() { return cmd_; }
  std::uint32_t read_mintsts() { return rintsts_ & intmask_; }
  std::uint32_t read_rintsts() { return rintsts_; }
  std::uint32_t read_cdetect() { return card_.present() ? 0 : reg::cdetect_absent; }
  std::uint32_t read_wrtprt() { return 0; }
  std::uint32_t read_tcbcnt() { return tcbcnt_; }
  std::uint32_t read_tbbcnt() { return tbbcnt_; }
  std::uint32_t read_idsts() { return idsts_; }
  std::uint32_t read_status() {
    const std::uint32_t n = static_cast<std::uint32_t>(fifo_.size());
    return (n <= rx_wmark() ? 0 : reg::status_rx_wmark) |
           (n <= tx_wmark() ? reg::status_tx_wmark : 0) | (n == 0 ? reg::status_fifo_empty : 0) |
           (n >= reg::fifo_words ? reg::status_fifo_full : 0) |
           (card_.programming() ? reg::status_data_busy : 0) | n << reg::status_fifo_count_shift;
  }
  void write_ctrl(std::uint32_t v) {
    reserved("CTRL", v, reg::ctrl_valid);
    if (v & reg::ctrl_fifo_reset) fifo_.clear();
    at(reg::ctrl) = v & ~reg::ctrl_resets;  // the resets complete at once
    update_line();
  }
  void write_rintsts(std::uint32_t v) {
    rintsts_ &= ~v;
    update_line();
  }
  void write_intmask(std::uint32_t v) {
    intmask_ = v;
    update_line();
  }
  void write_idsts(std::uint32_t v) {
    idsts_ &= ~(v & reg::idsts_all);
    update_line();
  }
  void write_bmod(std::uint32_t v) {
    if ((at(reg::bmod) & reg::bmod_de) && !(v & reg::bmod_de) && data_.dma && data_event_.valid())
      finding(
          "BMOD.DE cleared while the internal DMA still has a transfer to make: the "
          "DMA stops and the data never reach memory");
    at(reg::bmod) = v & ~reg::bmod_swr;
    if ((v & reg::bmod_de) && pending_dma_) run_dma();
  }
  void write_pldmnd(std::uint32_t) {
    if (pending_dma_) run_dma();
  }
  // CLKDIV, CLKSRC and CLKENA: loaded into the card clock's domain by an update-clock command.
  template <lpc::Address a>
  void write_clock(std::uint32_t v) {
    if (cmd_ & reg::cmd_start) hle();
    at(a) = v;
  }

  std::uint32_t rx_wmark() const {
    return (at(reg::fifoth) >> reg::fifoth_rx_wmark_shift) & reg::fifoth_wmark_mask;
  }
  std::uint32_t tx_wmark() const { return at(reg::fifoth) & reg::fifoth_wmark_mask; }
  void hle() {
    rintsts_ |= reg::rintsts_hle;
    finding("a register written while the command before still has START_CMD set (HLE)");
    update_line();
  }
  double card_clock() const {
    if (!(at(reg::clkena) & reg::clkena_on) || !clock_loaded_) return 0;
    const double in = soc_.clocks().base_hz(clk::base_sdio);
    if (!soc_.clocks().branch_on(2, clk::ccu2_sdio)) return 0;
    const std::uint32_t div = loaded_div_ & reg::clkdiv0_mask;
    return div ? in / (2.0 * div) : in;
  }
  // The time `bits` take on the bus at the card clock.
  Ticks bus(double bits) const {
    const double hz = card_clock();
    return hz > 0 ? static_cast<Ticks>(bits * ticks_per_second / hz + 0.5) : 0;
  }

  // ---- Commands.
  void command(std::uint32_t v) {
    if (cmd_ & reg::cmd_start) return hle();
    if (!(v & reg::cmd_start)) {
      cmd_ = v;
      return;
    }
    cmd_ = v & ~reg::cmd_start;  // taken over at once
    if (v & reg::cmd_update_clock) {
      clock_loaded_ = true;
      loaded_div_ = at(reg::clkdiv);
      return;
    }
    const std::uint32_t index = v & SDMMC_CMD_INDEX;
    const double hz = card_clock();
    if (hz <= 0) {
      finding("command " + std::to_string(index) +
              " sent while the card clock is off (CLKENA, "
              "or no update-clock command since CLKDIV changed)");
      finish(SDMMC_INT_RTO | SDMMC_INT_CMD_DONE);
      return;
    }
    check_command(index, v, hz);
    send(index, at(reg::cmdarg), v);
  }
  void check_command(std::uint32_t index, std::uint32_t v, double hz) {
    if (card_.identifying() && hz > identification_max_hz * clock_tolerance)
      finding("identification at a card clock above 400 kHz");
    if (hz > transfer_max_hz * clock_tolerance) finding("card clock above the card's 25 MHz");
    if (index == 0 && !(v & SDMMC_CMD_INIT) && !init_seen_)
      finding("the first CMD0 without SEND_INITIALIZATION (the card needs 80 clocks first)");
    if (index == 0) init_seen_ = true;
  }
  // The command on the bus, the card's answer, and the end the controller reports.
  void send(std::uint32_t index, std::uint32_t arg, std::uint32_t v) {
    using namespace sim::sd_bus;
    if (card_.hung()) return;  // the card never answers, nor does the controller end
    const bool app = card_.application_next();
    const SdCard::Reply r = card_.command(index, arg);
    resp_ = r.words;
    if (r.outcome == SdCard::Outcome::unpowered)
      return finish_after(bus(command_bits + response_timeout_bits),
                          SDMMC_INT_RTO | SDMMC_INT_CMD_DONE);
    if (r.outcome == SdCard::Outcome::no_response)
      return finish_after(bus((v & SDMMC_CMD_INIT ? init_clocks : 0) + command_bits),
                          SDMMC_INT_CMD_DONE);
    const Ticks t =
        bus(command_bits + (v & SDMMC_CMD_LONG ? long_response_bits : short_response_bits));
    if (!r.answered()) {
      report_unanswered(r.outcome, app, index);
      return finish_after(t, SDMMC_INT_RTO | SDMMC_INT_CMD_DONE);
    }
    if (r.data != SdCard::Data::none) return start_data(index, r.data == SdCard::Data::write, t);
    finish_after(t, SDMMC_INT_CMD_DONE);
  }
  void report_unanswered(SdCard::Outcome outcome, bool app, std::uint32_t index) {
    const std::string name = std::string(app ? "ACMD" : "CMD") + std::to_string(index);
    if (outcome == SdCard::Outcome::unknown)
      finding("command " + name + ", which the card model does not answer");
    else
      finding("command " + name + " in a state in which the card does not take it");
  }

  // ---- Data.
  void start_data(std::uint32_t index, bool write, Ticks response) {
    const std::uint32_t bytes = at(reg::bytcnt), blksiz = at(reg::blksiz);
    if (blksiz != block_bytes)
      finding("BLKSIZ " + std::to_string(blksiz) + ": the card moves 512-byte blocks");
    const std::uint32_t count = bytes / block_bytes;
    const bool multi = index == sd::READ_MULTIPLE || index == sd::WRITE_MULTIPLE;
    if (!multi && count != 1)
      finding("a single-block command with BYTCNT for " + std::to_string(count));
    data_ = Transfer{};
    data_.write = write;
    data_.blocks = count ? count : 1;
    data_.dma = at(reg::ctrl) & reg::ctrl_use_internal_dmac;
    tcbcnt_ = tbbcnt_ = 0;
    const std::uint32_t lines = (at(reg::ctype) & reg::ctype_4bit) ? 4 : 1;
    if (lines != card_.bus_lines())
      finding("the controller's bus width differs from the one the card was set to");
    data_.per_block = bus(block_bytes * 8.0 / lines + sim::sd_bus::block_crc_bits);
    // The response, then the data.
    finish_after(response, SDMMC_INT_CMD_DONE);
    if (write) {
      data_.bytes.reserve(static_cast<std::size_t>(data_.blocks) * block_bytes);
      if (data_.dma) run_dma();
      return;
    }
    start_read(response);
  }
  // The card reads the blocks now; they reach the host after the read access and their time
  // on the bus.
  void start_read(Ticks response) {
    Machine& m = soc_.machine();
    data_.bytes.assign(static_cast<std::size_t>(data_.blocks) * block_bytes, 0);
    const SdCard::End end = card_.read(data_.bytes.data(), data_.blocks);
    resp_[0] |= SdCard::status_of(end);
    const Ticks at = m.now() + response + ticks_from_seconds(sim::sd_bus::read_access_us * 1e-6) +
                     data_.per_block * data_.blocks;
    data_event_ = m.schedule_at(at, [this, end] {
      data_event_ = {};
      if (end == SdCard::End::out_of_range) return finish(SDMMC_INT_DRTO);  // no data came
      if (end != SdCard::End::done) return finish(SDMMC_INT_DCRC);  // the card could not deliver
      deliver_read();
    });
  }
  // A read's data reach the host: through the descriptors, or into the FIFO for the CPU.
  void deliver_read() {
    tcbcnt_ = static_cast<std::uint32_t>(data_.bytes.size());
    if (data_.dma) {
      run_dma();
      return;
    }
    refill();
  }
  void refill() {
    while (fifo_.size() < reg::fifo_words && data_.offset < data_.bytes.size()) {
      std::uint32_t w;
      std::memcpy(&w, data_.bytes.data() + data_.offset, 4);
      data_.offset += 4;
      fifo_.push_back(w);
    }
    if (data_.offset >= data_.bytes.size() && !data_.write && !data_.done) {
      data_.done = true;
      rintsts_ |= SDMMC_INT_DATA_OVER;
    }
    if (fifo_.size() > rx_wmark() || (data_.done && !fifo_.empty())) rintsts_ |= reg::rintsts_rxdr;
    update_line();
  }
  std::uint32_t fifo_pop() {
    if (fifo_.empty()) {
      finding("DATA read with the FIFO empty");
      return 0;
    }
    const std::uint32_t w = fifo_.front();
    fifo_.pop_front();
    tbbcnt_ += 4;
    if (!data_.write) refill();
    return w;
  }
  void fifo_push(std::uint32_t w) {
    if (!data_.write || data_.dma) {
      finding("DATA written with no write transfer under way");
      return;
    }
    tbbcnt_ += 4;
    for (int i = 0; i < 4; ++i) data_.bytes.push_back(static_cast<std::uint8_t>(w >> (8 * i)));
    rintsts_ |= reg::rintsts_txdr;
    if (data_.bytes.size() >= static_cast<std::size_t>(data_.blocks) * block_bytes) program();
    update_line();
  }
  // The written blocks go to the card, which programs them once they are off the bus; the
  // transfer ends with the programming.
  void program() {
    Machine& m = soc_.machine();
    const Ticks on_bus = data_.per_block * data_.blocks;
    const SdCard::End end = card_.write(data_.bytes.data(), data_.blocks, on_bus);
    tcbcnt_ = static_cast<std::uint32_t>(data_.bytes.size());
    resp_[0] |= SdCard::status_of(end);
    const bool programs = end == SdCard::End::done || end == SdCard::End::failed;
    const Ticks until = programs ? card_.programming_until() : m.now() + on_bus;
    const std::uint32_t bits =
        SDMMC_INT_DATA_OVER | (end == SdCard::End::done ? 0 : SDMMC_INT_DCRC);
    data_event_ = m.schedule_at(until, [this, bits] {
      data_event_ = {};
      finish(bits);
    });
  }
  // The internal DMA: walks the descriptor list from DBADDR, moving the data in or out.
  void run_dma() {
    if (!(at(reg::bmod) & reg::bmod_de)) {
      pending_dma_ = true;  // the DMA starts once BMOD.DE enables it
      return;
    }
    std::uint32_t d = at(reg::dbaddr);
    std::size_t pos = 0;
    const std::size_t total = static_cast<std::size_t>(data_.blocks) * block_bytes;
    if (data_.write) data_.bytes.assign(total, 0);
    for (int guard = 0; pos < total && guard < 4096; ++guard) {
      std::uint32_t des[4];
      if (!descriptor(d, des)) return;
      pos = move_buffers(des, pos, total);
      des[0] &= ~reg::des0_own;
      soc_.machine().poke(d, des, 4);
      if (des[0] & reg::des0_ld) break;
      d = (des[0] & reg::des0_ch) ? des[3] : ((des[0] & reg::des0_er) ? at(reg::dbaddr) : d + 16);
    }
    pending_dma_ = false;
    tbbcnt_ = static_cast<std::uint32_t>(pos);
    if (data_.write) {
      idsts_ |= reg::idsts_ti | reg::idsts_nis;
      program();
    } else {
      idsts_ |= reg::idsts_ri | reg::idsts_nis;
      finish(SDMMC_INT_DATA_OVER);
    }
  }
  // Fetches the descriptor at `d`; false (and the DMA stops, its status set) when it is
  // outside memory or the host does not own it to the controller.
  bool descriptor(std::uint32_t d, std::uint32_t des[4]) {
    if (!soc_.machine().peek(d, des, 4 * sizeof(std::uint32_t))) {
      finding("a DMA descriptor at " + hex(d) + " outside memory");
      idsts_ |= reg::idsts_fbe | reg::idsts_ais;
      update_line();
      return false;
    }
    if (!(des[0] & reg::des0_own)) {
      pending_dma_ = true;
      idsts_ |= reg::idsts_du | reg::idsts_ais;  // descriptor unavailable
      update_line();
      return false;
    }
    return true;
  }
  // The descriptor's one or two buffers, from byte `pos` of the transfer; the next position.
  std::size_t move_buffers(const std::uint32_t des[4], std::size_t pos, std::size_t total) {
    Machine& m = soc_.machine();
    const std::uint32_t sizes[2] = {des[1] & reg::des1_bs_mask,
                                    (des[1] >> reg::des1_bs2_shift) & reg::des1_bs_mask};
    const std::uint32_t bufs[2] = {des[2], (des[0] & reg::des0_ch) ? 0u : des[3]};
    for (int b = 0; b < 2; ++b) {
      const std::size_t n = std::min<std::size_t>(sizes[b], total - pos);
      if (!n || !bufs[b]) continue;
      std::uint8_t* bytes = data_.bytes.data() + pos;
      const bool ok = data_.write ? m.peek(bufs[b], bytes, n) : m.poke(bufs[b], bytes, n);
      if (!ok) finding("a DMA buffer at " + hex(bufs[b]) + " outside memory");
      pos += n;
    }
    return pos;
  }
  void finish(std::uint32_t bits) {
    rintsts_ |= bits;
    update_line();
  }
  void finish_after(Ticks t, std::uint32_t bits) {
    Machine& m = soc_.machine();
    if (t == 0) return finish(bits);
    m.schedule_at(m.now() + t, [this, bits] { finish(bits); });
  }
  void update_line() {
    const bool on = (at(reg::ctrl) & reg::ctrl_int_enable) &&
                    ((rintsts_ & intmask_) || (idsts_ & at(reg::idinten) & reg::idsts_all));
    soc_.machine().set_irq_line(irq::sdio, on);
  }

  struct Transfer {
    bool write = false, dma = false, done = false;
    std::uint32_t blocks = 0;
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    Ticks per_block = 0;
  };
  SdCard card_;
  bool init_seen_ = false, clock_loaded_ = false, pending_dma_ = false;
  std::uint32_t loaded_div_ = 0;
  std::array<std::uint32_t, 0x100 / 4> regs_{};
  std::uint32_t cmd_ = 0, rintsts_ = 0, intmask_ = 0, idsts_ = 0, tcbcnt_ = 0, tbbcnt_ = 0;
  std::array<std::uint32_t, 4> resp_{};
  std::deque<std::uint32_t> fifo_;
  Transfer data_;
  EventHandle data_event_;
};

std::unique_ptr<Device> make_sdmmc(Soc& soc, const std::string& image) {
  return std::make_unique<Sdmmc>(soc, image);
}
bool sdmmc_insert(Device& d, const std::string& path) {
  return static_cast<Sdmmc&>(d).insert(path);
}
void sdmmc_eject(Device& d) { static_cast<Sdmmc&>(d).eject(); }
sim::ImageDevice* sdmmc_image(Device& d) { return static_cast<Sdmmc&>(d).image(); }
CardWrites sdmmc_writes(const Device& d) { return static_cast<const Sdmmc&>(d).writes(); }

}  // namespace chipsim
