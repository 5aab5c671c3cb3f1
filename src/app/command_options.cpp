// The option scan shared by the commands that take options (see command_options.hpp).
#include "app/command_options.hpp"

#include <ostream>
#include <string>

#include "app/interpreter.hpp"

namespace dorun {

void read_options(Interpreter& ip, std::string_view command, std::string_view options,
                  const std::function<bool(char)>& on_option) {
  LineReader& in = ip.input();
  while (in.item() < in.num_items()) {
    const std::string word = in.readl(80);
    if (word.size() >= 2 && word[0] == '-' && on_option(word[1])) continue;
    report_ignored_item(ip, command, options);
  }
}

void report_ignored_item(Interpreter& ip, std::string_view command, std::string_view options) {
  ip.out() << "     Warning: \"" << ip.input().item_text(ip.input().item()) << "\" ignored (\""
           << command << "\" reads " << options << ").\n";
}

}  // namespace dorun
