#include "platform/host/operator.h"

#include <utility>

#include "platform/host/cp850.h"

namespace host {
namespace {

constexpr pc::Micros kSecond = 1'000'000;

// What the program's screens show: its windows' texts and where they are.
constexpr const char* kMainMenu = "Leitura da Memoria Fiscal em arquivo.";
constexpr const char* kQuestion = "Emissao por Data ou Contador de Reducoes? (D/C)";
constexpr const char* kDates = "Data Inicial:";
constexpr const char* kCounters = "Contador Inicial:";
constexpr const char* kNotFound = "Nao foi possivel detetar a impressora";
constexpr const char* kKeptSending = "A linha nao parou de enviar dados";
constexpr const char* kReceivePrompt = "TIMEOUT DE RECEPCAO - Retentar (S/N)?";
constexpr const char* kSendPrompt = "TIMEOUT DE TRANSMISSAO - Retentar (S/N)?";
constexpr const char* kPressAKey = "Pressione uma tecla.";
constexpr const char* kReceiving = "Recebendo Leitura da Memoria Fiscal";
constexpr const char* kReceiveWaiting = "Aguardando recepcao!";
constexpr const char* kSendWaiting = "Aguardando Transmissao!";
// The status report's messages: the inside of their window.
constexpr int kMessagesLeft = 21, kMessagesTop = 9, kMessagesBottom = 19, kMessagesWidth = 39;
// The capture's count: four or more hexadecimal digits at this cell.
constexpr int kCountColumn = 39, kCountRow = 13;

// A cell's character in UTF-8: an empty cell as a blank, a control code
// (which the screen has no glyph for) as '?'.
void append_cp850(std::string& out, std::uint8_t c) {
  static const Cp850 cp850;
  if (c == 0) {
    out += ' ';
  } else if (!Cp850::printable(c)) {
    out += '?';
  } else {
    out += cp850.utf8(c);
  }
}

std::string trimmed(std::string text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return {};
  text.erase(0, first);
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

bool shows(const pc::TextConsole& screen, const char* text) {
  for (int row = 1; row <= pc::TextConsole::kRows; ++row)
    if (screen_text(screen, 1, row, pc::TextConsole::kColumns).find(text) != std::string::npos) return true;
  return false;
}

// The count at its cell, as the capture window shows it.
std::optional<std::uint64_t> count_on(const pc::TextConsole& screen) {
  std::uint64_t n = 0;
  int digits = 0;
  for (int column = kCountColumn; column <= pc::TextConsole::kColumns; ++column, ++digits) {
    const std::uint8_t c = screen.char_at(column, kCountRow);
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    if (v < 0) break;
    n = n * 16 + static_cast<std::uint64_t>(v);
  }
  if (digits < 4) return std::nullopt;
  return n;
}

std::string seconds(pc::Micros span) { return std::to_string(span / kSecond) + " s"; }

}  // namespace

std::string screen_text(const pc::TextConsole& screen, int column, int row, int length) {
  std::string text;
  for (int c = column; c < column + length && c <= pc::TextConsole::kColumns; ++c)
    append_cp850(text, screen.char_at(c, row));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

Operator::Operator(Reading reading, pc::Micros wait) : reading_(std::move(reading)), wait_(wait) {}

void Operator::look(const pc::TextConsole& screen, pc::Micros now) {
  waiting_window_ = phase_ != Phase::kDone && (shows(screen, kReceiveWaiting) || shows(screen, kSendWaiting));
  if (!waiting_window_) pressed_ = false;
  if (phase_ != Phase::kCapture) return;
  // Only the capture window shows the count; the waiting window and the
  // prompt cover it meanwhile.
  if (screen_text(screen, 24, 11, 35) != kReceiving) return;
  const std::optional<std::uint64_t> count = count_on(screen);
  if (!count || *count == 0) return;
  if (!progress_) progress_ = Progress{0, now, now};
  if (progress_->bytes != *count) {
    progress_->bytes = *count;
    progress_->last = now;
    last_activity_ = now;
  }
}

std::string Operator::prompt(const std::string& text, pc::Micros now) {
  const pc::Micros silence = now > last_activity_ ? now - last_activity_ : 0;
  if (silence >= wait_) {
    say(text + " N (" + seconds(silence) + " without an answer: given up)");
    decide(Outcome::kCutShort);
    phase_ = Phase::kDone;
    return "N";
  }
  say(text + " S (" + seconds(silence) + " without an answer)");
  return "S";
}

std::string Operator::status_report(const pc::TextConsole& screen) {
  // ACK: its bytes in the small window, what they mean in the one below.
  const std::string ack = trimmed(screen_text(screen, 34, 4, 14));
  if (ack.starts_with("ACK ")) {
    say(ack);
    // Those that scrolled out of the window first, then those it shows.
    for (std::string& line : std::exchange(scrolled_messages_, {})) say(std::move(line));
    for (int row = kMessagesTop; row <= kMessagesBottom; ++row) {
      const std::string line = trimmed(screen_text(screen, kMessagesLeft, row, kMessagesWidth));
      if (!line.empty()) say(line);
    }
    phase_ = Phase::kCapture;
    return "\r";
  }
  if (screen_text(screen, 37, 12, 6) == "STATUS" && screen_text(screen, 39, 14, 3) == "NAK") {
    say("NAK");
  } else {
    // The message box: whatever else came first.
    const std::string message = trimmed(screen_text(screen, 26, 14, 29));
    say(message.empty() ? "no status report" : message);
  }
  decide(Outcome::kRefused);
  phase_ = Phase::kDone;
  return "\r";
}

std::string Operator::notice(const pc::TextConsole& screen) {
  // The capture file's windows: up to three lines, then the key.
  const std::string first = trimmed(screen_text(screen, 15, 8, 51));
  for (const int row : {8, 9, 11}) {
    const std::string line = trimmed(screen_text(screen, 15, row, 51));
    if (!line.empty()) say(line);
  }
  if (first.starts_with("Erro: nao foi possivel criar") || first.starts_with("Erro de gravacao") ||
      first.starts_with("Erro: alguem substituiu")) {
    decide(Outcome::kFileUnusable);
  } else if (first.starts_with("Atencao:")) {
    decide(Outcome::kCutShort);
  }
  return "\r";
}

std::string Operator::answer(const pc::TextConsole& screen, pc::Micros now) {
  if (shows(screen, kReceivePrompt)) return prompt(kReceivePrompt, now);
  if (shows(screen, kSendPrompt)) return prompt(kSendPrompt, now);

  if (const std::string failure = trimmed(screen_text(screen, 11, 6, 59)); failure.starts_with(kNotFound)) {
    if (trimmed(screen_text(screen, 11, 7, 59)) == kKeptSending) {
      // The line never went quiet: a printer finishing a reading, or
      // another device. Each detection waits for it a little over 3 s; they
      // are tried again while the next one still ends within --wait.
      if (!busy_since_) {
        busy_since_ = now;
        say(failure + ": " + kKeptSending);
      }
      if (now - *busy_since_ + kDrainBound <= wait_) return "1";
      say("the line kept sending for " + seconds(now - *busy_since_ + kDrainBound) + ": given up");
      decide(Outcome::kLineBusy);
      phase_ = Phase::kDone;
      return std::string(1, static_cast<char>(kEsc));
    }
    // Once more, as a person would: the printer may have been busy.
    if (++detection_failures_ == 1) {
      say(failure + ": trying again");
      return "1";
    }
    say(failure);
    decide(Outcome::kNotDetected);
    phase_ = Phase::kDone;
    return std::string(1, static_cast<char>(kEsc));
  }

  switch (phase_) {
    case Phase::kStart:
      if (!shows(screen, kMainMenu)) break;
      say("printer detected on COM1");
      phase_ = Phase::kAsked;
      last_activity_ = now;
      return "1";
    case Phase::kAsked:
      if (!shows(screen, kQuestion)) break;
      phase_ = Phase::kChosen;
      last_activity_ = now;
      return reading_.by == Reading::By::kDates ? "D" : "C";
    case Phase::kChosen:
      if (!shows(screen, reading_.by == Reading::By::kDates ? kDates : kCounters)) break;
      say(std::string("reading ") + (reading_.by == Reading::By::kDates ? "dates " : "counters ") + reading_.first +
          " to " + reading_.last);
      phase_ = Phase::kTyped;
      last_activity_ = now;
      return reading_.first + reading_.last;
    case Phase::kTyped:
      last_activity_ = now;
      return status_report(screen);
    case Phase::kCapture:
      if (shows(screen, kPressAKey)) return notice(screen);
      break;
    case Phase::kDone:
      break;
  }
  // The main menu once the reading is over, or a screen no reading shows:
  // ESC, which leaves the program from the menu.
  if (phase_ != Phase::kDone && !shows(screen, kMainMenu)) {
    say("an unexpected screen: leaving it with ESC");
  }
  if (phase_ == Phase::kCapture && outcome_ == Outcome::kNone) decide(Outcome::kCutShort);
  phase_ = Phase::kDone;
  return std::string(1, static_cast<char>(kEsc));
}

void Operator::scrolled_out(const pc::TextConsole::ScrolledRow& row) {
  if (phase_ != Phase::kTyped || row.left != kMessagesLeft || row.top != kMessagesTop) return;
  std::string text;
  for (int c = row.left; c < row.left + kMessagesWidth && c <= row.right; ++c)
    append_cp850(text, row.text[static_cast<std::size_t>(c - 1)]);
  text = trimmed(std::move(text));
  if (!text.empty()) scrolled_messages_.push_back(std::move(text));
}

pc::Micros Operator::key_due() const {
  return waiting_window_ && !pressed_ ? last_activity_ + wait_ : pc::kNever;
}

std::string Operator::key(pc::Micros now) {
  if (now < key_due()) return {};
  pressed_ = true;
  return " ";
}

void Operator::editor_started() {
  decide(Outcome::kSaved);
  phase_ = Phase::kDone;
}

std::vector<std::string> Operator::take_lines() { return std::exchange(lines_, {}); }

int Operator::exit_status(int program_status) const {
  if (program_status != 0) return program_status;
  switch (outcome_) {
    case Outcome::kSaved:
      return 0;
    case Outcome::kRefused:
      return 4;
    case Outcome::kNotDetected:
    case Outcome::kLineBusy:
      return 5;
    case Outcome::kFileUnusable:
      return 1;
    case Outcome::kCutShort:
    case Outcome::kNone:
      break;
  }
  return 3;
}

}  // namespace host
