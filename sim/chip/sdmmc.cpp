// The SD/MMC controller (a DesignWare-class host) with an SD card over an image file in the
// slot: commands end after their time on the bus at the card clock the controller makes,
// data move through the 32-word FIFO or the internal DMA's descriptors, and the raw status
// bits and IRQ 6 follow as the controller's register description gives them.
#include <cstdio>
#include <cstring>

#include "soc.h"

namespace chipsim {

namespace {

// Register offsets.
constexpr std::uint32_t r_ctrl = 0x00, r_pwren = 0x04, r_clkdiv = 0x08, r_clksrc = 0x0C,
                        r_clkena = 0x10, r_tmout = 0x14, r_ctype = 0x18, r_blksiz = 0x1C,
                        r_bytcnt = 0x20, r_intmask = 0x24, r_cmdarg = 0x28, r_cmd = 0x2C,
                        r_resp0 = 0x30, r_mintsts = 0x40, r_rintsts = 0x44, r_status = 0x48,
                        r_fifoth = 0x4C, r_cdetect = 0x50, r_wrtprt = 0x54, r_tcbcnt = 0x5C,
                        r_tbbcnt = 0x60, r_debnce = 0x64, r_rst_n = 0x78, r_bmod = 0x80,
                        r_pldmnd = 0x84, r_dbaddr = 0x88, r_idsts = 0x8C, r_idinten = 0x90,
                        r_data = 0x100;
// Raw interrupt bits.
constexpr std::uint32_t i_re = 1u << 1, i_cdone = 1u << 2, i_dto = 1u << 3, i_txdr = 1u << 4,
                        i_rxdr = 1u << 5, i_rto = 1u << 8, i_hle = 1u << 12;
// Command register bits.
constexpr std::uint32_t c_resp = 1u << 6, c_long = 1u << 7, c_data = 1u << 9, c_write = 1u << 10,
                        c_init = 1u << 15, c_update_clock = 1u << 21, c_start = 1u << 31;
constexpr std::uint32_t fifo_depth = 32;
constexpr std::uint32_t block = 512;

// Bus times of the card. Unconfirmed figures of a typical card: they set how long the
// firmware waits, not what it gets.
constexpr double read_access_s = 100e-6;
constexpr double program_s = 500e-6, program_per_block_s = 20e-6;
constexpr double power_up_s = 25e-3;  // ACMD41 reports ready this long after the first
constexpr double identification_max_hz = 400e3, transfer_max_hz = 25e6;

constexpr std::uint32_t r1_app_cmd = 1u << 5, r1_ready = 1u << 8;
constexpr std::uint32_t ocr_ready = 1u << 31, ocr_ccs = 1u << 30, ocr_voltages = 0x00FF8000;
constexpr std::uint32_t card_rca = 0xB368;

}  // namespace

class Sdmmc : public Block {
 public:
  Sdmmc(Soc& soc, const std::string& image) : Block(soc, "SDMMC") {
    if (!image.empty()) insert(image);
  }
  bool insert(const std::string& path) {
    eject();
    if (!image_.open(path)) return false;
    image_.initialize();
    present_ = true;
    state_ = State::idle;
    return true;
  }
  void eject() {
    image_.close();
    present_ = false;
  }
  sim::ImageDevice* image() { return present_ ? &image_ : nullptr; }
  const CardWrites& writes() const { return writes_; }

  std::uint32_t read(std::uint32_t off, unsigned) override {
    if (!clocked(clk::m4_sdio)) return 0;
    if (off >= r_data) return fifo_pop();
    if (off >= r_resp0 && off < r_resp0 + 16) return resp_[(off - r_resp0) / 4];
    switch (off) {
      case r_mintsts:
        return rintsts_ & intmask_;
      case r_rintsts:
        return rintsts_;
      case r_status: {
        const std::uint32_t n = static_cast<std::uint32_t>(fifo_.size());
        return (n <= rx_wmark() ? 0 : 1) | (n <= tx_wmark() ? 2 : 0) | (n == 0 ? 4 : 0) |
               (n >= fifo_depth ? 8 : 0) | (busy() ? 1u << 9 : 0) | n << 17;
      }
      case r_cdetect:
        return present_ ? 0 : 1;
      case r_wrtprt:
        return 0;
      case r_tcbcnt:
        return tcbcnt_;
      case r_tbbcnt:
        return tbbcnt_;
      case r_cmd:
        return cmd_;
      case r_idsts:
        return idsts_;
      default:
        return off < regs_.size() * 4 ? regs_[off / 4] : 0;
    }
  }
  void write(std::uint32_t off, unsigned, std::uint32_t v) override {
    if (!clocked(clk::m4_sdio)) return;
    if (off >= r_data) return fifo_push(v);
    switch (off) {
      case r_ctrl:
        reserved("CTRL", v, 0x020707D7);
        if (v & 2) fifo_.clear();
        regs_[0] = v & ~7u;  // the resets complete at once
        update_line();
        return;
      case r_cmd:
        command(v);
        return;
      case r_rintsts:
        rintsts_ &= ~v;
        update_line();
        return;
      case r_intmask:
        intmask_ = v;
        update_line();
        return;
      case r_idsts:
        idsts_ &= ~(v & 0x337);
        update_line();
        return;
      case r_bmod:
        if ((regs_[off / 4] & (1u << 7)) && !(v & (1u << 7)) && data_.dma && data_event_.valid())
          finding(
              "BMOD.DE cleared while the internal DMA still has a transfer to make: the "
              "DMA stops and the data never reach memory");
        regs_[off / 4] = v & ~1u;
        if ((v & (1u << 7)) && pending_dma_) run_dma();
        return;
      case r_pldmnd:
        if (pending_dma_) run_dma();
        return;
      case r_clkdiv:
      case r_clksrc:
      case r_clkena:
        if (cmd_ & c_start) hle();
        regs_[off / 4] = v;
        return;
      default:
        if (off < regs_.size() * 4) regs_[off / 4] = v;
    }
  }

 private:
  enum class State { idle, ready, ident, stby, tran };
  std::uint32_t& reg(std::uint32_t off) { return regs_[off / 4]; }
  std::uint32_t rx_wmark() const { return (regs_[r_fifoth / 4] >> 16) & 0xFFF; }
  std::uint32_t tx_wmark() const { return regs_[r_fifoth / 4] & 0xFFF; }
  bool busy() const { return soc_.machine().now() < busy_until_; }
  void hle() {
    rintsts_ |= i_hle;
    finding("a register written while the command before still has START_CMD set (HLE)");
    update_line();
  }
  double card_clock() const {
    if (!(regs_[r_clkena / 4] & 1) || !clock_loaded_) return 0;
    const double in = soc_.clocks().base_hz(clk::base_sdio);
    if (!soc_.clocks().branch_on(2, clk::ccu2_sdio)) return 0;
    const std::uint32_t div = loaded_div_ & 0xFF;
    return div ? in / (2.0 * div) : in;
  }
  Ticks bus(double bits) const {
    const double hz = card_clock();
    return hz > 0 ? static_cast<Ticks>(bits * ticks_per_second / hz + 0.5) : 0;
  }
  void command(std::uint32_t v) {
    if (cmd_ & c_start) return hle();
    if (!(v & c_start)) {
      cmd_ = v;
      return;
    }
    cmd_ = v & ~c_start;  // taken over at once
    if (v & c_update_clock) {
      clock_loaded_ = true;
      loaded_div_ = regs_[r_clkdiv / 4];
      return;
    }
    const std::uint32_t index = v & 0x3F, arg = regs_[r_cmdarg / 4];
    Machine& m = soc_.machine();
    const double hz = card_clock();
    if (hz <= 0) {
      finding("command " + std::to_string(index) +
              " sent while the card clock is off (CLKENA, "
              "or no update-clock command since CLKDIV changed)");
      finish(i_rto | i_cdone);
      return;
    }
    if (identified_ == false && hz > identification_max_hz * 1.001)
      finding("identification at a card clock above 400 kHz");
    if (hz > transfer_max_hz * 1.001) finding("card clock above the card's 25 MHz");
    if (index == 0 && !(v & c_init) && !init_seen_)
      finding("the first CMD0 without SEND_INITIALIZATION (the card needs 80 clocks first)");
    if (index == 0) init_seen_ = true;
    if (!present_) {
      finish_after(bus(48 + 64), i_rto | i_cdone);
      return;
    }
    std::array<std::uint32_t, 4> r{};
    bool answers = true;
    const bool app = app_;
    app_ = false;
    std::uint32_t status = card_status();
    switch (app ? 100 + index : index) {
      case 0:
        state_ = State::idle;
        identified_ = false;
        first_acmd41_.reset();
        answers = false;
        break;
      case 8:
        r[0] = arg & 0xFFF;
        break;
      case 55:
        app_ = true;
        r[0] = status | r1_app_cmd;
        break;
      case 141: {
        if (!first_acmd41_) first_acmd41_ = m.now();
        const bool ready = m.now() - *first_acmd41_ >= ticks_from_seconds(power_up_s);
        r[0] = ocr_voltages | (ready ? ocr_ready | ocr_ccs : 0);
        if (ready) state_ = State::ready;
        break;
      }
      case 2:
        r = cid();
        state_ = State::ident;
        break;
      case 3:
        r[0] = card_rca << 16 | 0x0500;
        state_ = State::stby;
        identified_ = true;
        break;
      case 9:
        r = csd();
        break;
      case 7:
        state_ = (arg >> 16) == card_rca ? State::tran : State::stby;
        r[0] = status;
        break;
      case 13:
        r[0] = status;
        break;
      case 16:
        r[0] = status;
        break;
      case 106:
        r[0] = status | r1_app_cmd;
        lines_ = (arg & 3) == 2 ? 4 : 1;
        break;
      case 12:
        r[0] = status;
        break;
      case 17:
      case 18:
      case 24:
      case 25:
        r[0] = status;
        break;
      default:
        finding("command " + std::string(app ? "ACMD" : "CMD") + std::to_string(index) +
                ", which the card model does not answer");
        answers = false;
    }
    if (!(v & c_resp)) answers = index != 0 ? answers : false;
    resp_ = r;
    const bool long_resp = v & c_long;
    Ticks t = bus(48 + (long_resp ? 136 : 48));
    if (!answers && index != 0) {
      finish_after(t, i_rto | i_cdone);
      return;
    }
    if (index == 0) {
      finish_after(bus((v & c_init ? 80 : 0) + 48), i_cdone);
      return;
    }
    if (v & c_data) {
      start_data(index, arg, v & c_write, t);
      return;
    }
    finish_after(t, i_cdone);
  }
  std::uint32_t card_status() const {
    const unsigned s = state_ == State::tran ? 4 : state_ == State::stby ? 3 : 0;
    return s << 9 | r1_ready;
  }
  std::array<std::uint32_t, 4> cid() const {
    return {0x4B0D3A01u, 0x32303133u, 0x56454C4Du, 0x03564D31u};
  }
  // CSD version 2: capacity (C_SIZE + 1) x 512 KiB, 512-byte blocks, 25 MHz.
  std::array<std::uint32_t, 4> csd() const {
    const std::uint32_t blocks = image_.block_count();
    const std::uint32_t c_size = (blocks + 1023) / 1024 - 1;
    std::array<std::uint32_t, 4> w{};
    // Bits 127..96 in w[3], 31..0 in w[0].
    w[3] = 0x400E0032;                             // CSD v2, TAAC 0x0E, NSAC 0, TRAN_SPEED 0x32
    w[2] = 0x5B590000u | ((c_size >> 16) & 0x3F);  // CCC 0x5B5, READ_BL_LEN 9, C_SIZE[21:16]
    w[1] = (c_size & 0xFFFF) << 16 | 0x7F80;       // C_SIZE[15:0], ERASE_BLK_EN, SECTOR_SIZE
    w[0] = 0x0A400001;                             // R2W 2, WRITE_BL_LEN 9, CRC, end bit
    return w;
  }
  void start_data(std::uint32_t index, std::uint32_t arg, bool write, Ticks response) {
    const std::uint32_t bytes = regs_[r_bytcnt / 4];
    const std::uint32_t blksiz = regs_[r_blksiz / 4];
    if (blksiz != block)
      finding("BLKSIZ " + std::to_string(blksiz) + ": the card moves 512-byte blocks");
    const std::uint32_t count = bytes / block;
    const bool multi = index == 18 || index == 25;
    if (!multi && count != 1)
      finding("a single-block command with BYTCNT for " + std::to_string(count));
    data_ = Transfer{};
    data_.write = write;
    if (write && !writes_.started) {
      writes_.started = true;
      writes_.first = soc_.machine().now();
    }
    data_.first = arg;
    data_.blocks = count ? count : 1;
    data_.dma = regs_[r_ctrl / 4] & (1u << 25);
    tcbcnt_ = tbbcnt_ = 0;
    const double lines = (regs_[r_ctype / 4] & 1) ? 4 : 1;
    if (lines != lines_)
      finding("the controller's bus width differs from the one the card was set to");
    const Ticks per_block = bus(block * 8.0 / lines + 16);
    Machine& m = soc_.machine();
    // The response, then the data.
    finish_after(response, i_cdone);
    if (!write) {
      std::vector<std::uint8_t> buf(static_cast<std::size_t>(data_.blocks) * block);
      const bool ok = image_.read(buf.data(), arg, data_.blocks) == BLOCK_OK;
      data_.bytes = std::move(buf);
      const Ticks at =
          m.now() + response + ticks_from_seconds(read_access_s) + per_block * data_.blocks;
      data_event_ = m.schedule_at(at, [this, ok] {
        data_event_ = {};
        if (!ok) {
          finish(1u << 7);  // data CRC error: the card could not deliver
          return;
        }
        deliver_read();
      });
    } else {
      data_.bytes.reserve(static_cast<std::size_t>(data_.blocks) * block);
      data_.per_block = per_block;
      if (data_.dma) run_dma();
    }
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
    while (fifo_.size() < fifo_depth && data_.offset < data_.bytes.size()) {
      std::uint32_t w;
      std::memcpy(&w, data_.bytes.data() + data_.offset, 4);
      data_.offset += 4;
      fifo_.push_back(w);
    }
    if (data_.offset >= data_.bytes.size() && !data_.write && !data_.done) {
      data_.done = true;
      rintsts_ |= i_dto;
    }
    if (fifo_.size() > rx_wmark() || (data_.done && !fifo_.empty())) rintsts_ |= i_rxdr;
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
    rintsts_ |= i_txdr;
    if (data_.bytes.size() >= static_cast<std::size_t>(data_.blocks) * block) program();
    update_line();
  }
  void program() {
    Machine& m = soc_.machine();
    const bool ok = image_.write(data_.bytes.data(), data_.first, data_.blocks) == BLOCK_OK;
    tcbcnt_ = static_cast<std::uint32_t>(data_.bytes.size());
    const Ticks t = data_.per_block * data_.blocks +
                    ticks_from_seconds(program_s + program_per_block_s * data_.blocks);
    busy_until_ = m.now() + t;
    writes_.blocks += data_.blocks;
    writes_.last = busy_until_;
    data_event_ = m.schedule_at(busy_until_, [this, ok] {
      data_event_ = {};
      finish(ok ? i_dto : (i_dto | (1u << 7)));
    });
  }
  // The internal DMA: walks the descriptor list from DBADDR, moving the data in or out.
  void run_dma() {
    Machine& m = soc_.machine();
    if (!(regs_[r_bmod / 4] & (1u << 7))) {
      pending_dma_ = true;  // the DMA starts once BMOD.DE enables it
      return;
    }
    std::uint32_t d = regs_[r_dbaddr / 4];
    std::size_t pos = 0;
    const std::size_t total = static_cast<std::size_t>(data_.blocks) * block;
    std::vector<std::uint8_t>& bytes = data_.bytes;
    if (data_.write) bytes.assign(total, 0);
    for (int guard = 0; pos < total && guard < 4096; ++guard) {
      std::uint32_t des[4];
      if (!m.peek(d, des, sizeof des)) {
        finding("a DMA descriptor at " + hex(d) + " outside memory");
        idsts_ |= 1u << 2 | 1u << 9;
        update_line();
        return;
      }
      if (!(des[0] & (1u << 31))) {
        pending_dma_ = true;
        idsts_ |= 1u << 4 | 1u << 9;  // descriptor unavailable
        update_line();
        return;
      }
      const std::uint32_t sizes[2] = {des[1] & 0x1FFF, (des[1] >> 13) & 0x1FFF};
      const std::uint32_t bufs[2] = {des[2], (des[0] & (1u << 4)) ? 0u : des[3]};
      for (int b = 0; b < 2; ++b) {
        const std::size_t n = std::min<std::size_t>(sizes[b], total - pos);
        if (!n || !bufs[b]) continue;
        const bool ok = data_.write ? m.peek(bufs[b], bytes.data() + pos, n)
                                    : m.poke(bufs[b], bytes.data() + pos, n);
        if (!ok) finding("a DMA buffer at " + hex(bufs[b]) + " outside memory");
        pos += n;
      }
      des[0] &= ~(1u << 31);
      m.poke(d, des, 4);
      const bool last = des[0] & (1u << 2);
      if (last) break;
      d = (des[0] & (1u << 4)) ? des[3] : ((des[0] & (1u << 5)) ? regs_[r_dbaddr / 4] : d + 16);
    }
    pending_dma_ = false;
    tbbcnt_ = static_cast<std::uint32_t>(pos);
    if (data_.write) {
      idsts_ |= 1u << 0 | 1u << 8;  // TI, NIS
      program();
    } else {
      idsts_ |= 1u << 1 | 1u << 8;  // RI, NIS
      finish(i_dto);
    }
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
    const bool on = (regs_[r_ctrl / 4] & (1u << 4)) &&
                    ((rintsts_ & intmask_) || (idsts_ & regs_[r_idinten / 4] & 0x337));
    soc_.machine().set_irq_line(irq::sdio, on);
  }
  struct Transfer {
    bool write = false, dma = false, done = false;
    std::uint32_t first = 0, blocks = 0;
    std::vector<std::uint8_t> bytes;
    std::size_t offset = 0;
    Ticks per_block = 0;
  };
  sim::ImageDevice image_;
  bool present_ = false;
  State state_ = State::idle;
  bool app_ = false, identified_ = false, init_seen_ = false, clock_loaded_ = false,
       pending_dma_ = false;
  unsigned lines_ = 1;
  std::uint32_t loaded_div_ = 0;
  std::optional<Ticks> first_acmd41_;
  std::array<std::uint32_t, 0x100 / 4> regs_{};
  std::uint32_t cmd_ = 0, rintsts_ = 0, intmask_ = 0, idsts_ = 0, tcbcnt_ = 0, tbbcnt_ = 0;
  std::array<std::uint32_t, 4> resp_{};
  std::deque<std::uint32_t> fifo_;
  Transfer data_;
  CardWrites writes_;
  Ticks busy_until_ = 0;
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
