// The character console: its own cursor, the per-character rules it shares with the text
// display, and formatted printing of the firmware landing on the LCD, never on the PC
// program's standard output.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "firmware_host.h"
#include "fresh_board.h"
#include "glyphpane.h"
#include "sdram_map.h"
#include "screen_reader.h"

// Written as firmware code is: with firmware_host.h in force (as in every firmware source
// of the host build), printf is the firmware's.
namespace {
void report_failure(unsigned rc) { printf("Failed with rc=%u.\n", rc); }
}  // namespace

// From here on this test program uses the C library's own printf.
#undef printf
#undef fputc
#undef ferror

namespace {

std::string line(int row, int font = 0) {
  return sim::read_line(sim::landscape_view(sdram_at<std::uint16_t>(framebuffer_region)), font,
                        row);
}

void landscape_console(std::uint16_t font = 0) {
  display_init();
  display_set_landscape(1);
  display_set_font_size(font);
}

void send(const std::string& text) {
  for (char c : text) sendchar(static_cast<unsigned char>(c));
}

// Runs `body` with file descriptor 1 sent to a temporary file; returns what reached it.
template <typename Body>
std::string captured_stdout(Body body) {
  std::fflush(stdout);
  std::FILE* sink = std::tmpfile();
  int saved = dup(1);
  dup2(fileno(sink), 1);
  body();
  std::fflush(stdout);
  dup2(saved, 1);
  close(saved);
  std::string out;
  std::rewind(sink);
  for (int c; (c = std::fgetc(sink)) != EOF;) out += static_cast<char>(c);
  std::fclose(sink);
  return out;
}

}  // namespace

TEST(Console, FailureReportDrawsAtTheCursorInEitherFont) {
  for (std::uint16_t font : {0, 1}) {
    in_fresh_board([font] {
      landscape_console(font);
      report_failure(3);
      EXPECT_EQ(line(0, font), "Failed with rc=3.");
      sendchar('x');
      EXPECT_EQ(line(1, font), "x") << "the newline left the cursor at row 1, column 0";
    });
  }
}

TEST(Console, WrapsAtTheGridWidthOfTheFont) {
  struct Case {
    std::uint16_t font;
    std::string second_row;
  };
  const std::string sixty = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWX";
  for (const Case& c : {Case{0, "RSTUVWX"}, Case{1, "klmnopqrstuvwxyzABCD"}}) {
    in_fresh_board([&] {
      landscape_console(c.font);
      firmware_printf("%s", sixty.c_str());
      std::size_t columns = c.font == 0 ? 53 : 20;
      EXPECT_EQ(line(0, c.font), sixty.substr(0, columns));
      EXPECT_EQ(line(1, c.font), c.second_row);
    });
  }
}

TEST(Console, StaysOnTheLastLandscapeRow) {
  in_fresh_board([] {
    landscape_console();
    send(std::string(29, '\n') + "old\n");
    send("N");
    EXPECT_EQ(line(29), "Nld");
    send("\n\n\nxy");
    EXPECT_EQ(line(29), "xyd");
    EXPECT_EQ(line(28), "");
  });
}

TEST(Console, CursorIsItsOwn) {
  in_fresh_board([] {
    landscape_console();
    send("ab");
    display_clear(0x001F);
    display_print_string(5, 5, "elsewhere");
    display_print_char(6, 6, 'q');
    send("c\rd");
    EXPECT_EQ(line(0), "d c") << "the cursor stayed after \"ab\"";
    sim::Screen screen = sim::landscape_view(sdram_at<std::uint16_t>(framebuffer_region));
    EXPECT_EQ(sim::read_cell(screen, 0, 0, 1).back, 0x001F) << "cleared, not redrawn";
    send("\fe");
    EXPECT_EQ(line(0), "e");
    EXPECT_EQ(line(5), "") << "form feed cleared the screen";
  });
}

TEST(Console, SendcharDrawsTheLowByteAndReturnsItsArgument) {
  in_fresh_board([] {
    landscape_console();
    EXPECT_EQ(sendchar(0x141), 0x141);
    EXPECT_EQ(sendchar(-1), -1);
    EXPECT_EQ(line(0), "A");
    EXPECT_EQ(getkey(), 0);
  });
}

TEST(Console, FirmwarePrintingReachesTheLcdAndThePcOutputStaysItsOwn) {
  in_fresh_board([] {
    landscape_console();
    std::string out = captured_stdout([] {
      std::printf("pc line\n");
      report_failure(12);
      int result = firmware_printf("%s", "on the LCD");
      EXPECT_LT(result, 0) << "the stream-error hook answers -1, so printing reports an error";
      std::printf("pc again\n");
    });
    EXPECT_EQ(out, "pc line\npc again\n");
    EXPECT_EQ(line(0), "Failed with rc=12.");
    EXPECT_EQ(line(1), "on the LCD");
  });
}
