// The option scan shared by the commands that take options (see command_options.hpp).
#include "app/command_options.hpp"

#include <ostream>
#include <string>

#include "app/interpreter.hpp"

namespace dorun {

void read_options(Interpreter& ip, std::string_view command, std::string_view options,
                  const std::function<int(char)>& on_option) {
  LineReader& in = ip.input();
  const int nreads = in.num_items();
  for (int reads = 0; reads < nreads;) {
    const int before = in.item();
    const std::string word = in.readl(80);
    ++reads;
    // The last read of the scan finds no item when the word itself was counted.
    if (in.item() == before) continue;
    if (word.size() >= 2 && word[0] == '-') {
      const int values = on_option(word[1]);
      if (values != kUnknownOption) {
        reads += values;
        continue;
      }
    }
    report_ignored_item(ip, command, options);
  }
}

void report_ignored_item(Interpreter& ip, std::string_view command, std::string_view options) {
  ip.out() << "     Warning: \"" << ip.input().item_text(ip.input().item()) << "\" ignored (\""
           << command << "\" reads " << options << ").\n";
}

}  // namespace dorun
