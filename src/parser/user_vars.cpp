// User-variable substitution into function texts and the definition of user variables.
#include "parser/user_vars.hpp"

#include "core/io_helpers.hpp"
#include "parser/simplify_function.hpp"

namespace dorun {

namespace {

bool is_separator(char c) {
  return std::string_view(", ^*/!=+-<>()[]{}").find(c) != std::string_view::npos;
}

// Appending cuts the blanks around what is there first, as the text is built.
void append(std::string& result, std::string_view part) {
  result = std::string(trim(result));
  result += part;
}

}  // namespace

std::string insert_into_function_string(std::string_view name, std::string_view definition,
                                        std::string_view old_fn_str) {
  name = trim(name);
  definition = trim(definition);
  const auto last = old_fn_str.find_last_not_of(' ');
  const std::size_t l = last == std::string_view::npos ? 0 : last + 1;
  // A blank name would never advance the scan.
  if (name.empty()) return std::string(old_fn_str.substr(0, l));
  const std::size_t len = name.size();
  std::string result;
  std::size_t pos = 0;  // 0-based scan position
  while (pos < l) {
    if (pos + len > l) {
      append(result, old_fn_str.substr(pos, l - pos));
      break;
    }
    if (old_fn_str.substr(pos, len) == name) {
      const bool ok_before = pos == 0 || is_separator(old_fn_str[pos - 1]);
      const bool ok_after = pos + len == l || is_separator(old_fn_str[pos + len]);
      if (ok_before && ok_after) {
        append(result, "(" + std::string(definition) + ")");
      } else {
        append(result, name);
      }
      pos += len;
    } else {
      append(result, old_fn_str.substr(pos, 1));
      ++pos;
    }
  }
  return std::string(trim(result));
}

std::string expand_user_variables(const UserVars& usrvars, std::string_view text) {
  std::string out(trim(text));
  for (int i = usrvars.num_usrvars() - 1; i >= 0; --i) {
    out = insert_into_function_string(usrvars.usrvar_names[i], usrvars.usrvar_fn[i], out);
  }
  return out;
}

int define_user_variable(UserVars& usrvars, FunctionStore& store, std::string_view name,
                         std::string_view definition) {
  std::string fn(trim(definition));
  for (int i = usrvars.num_usrvars() - 1; i >= 0; --i) {
    fn = insert_into_function_string(usrvars.usrvar_names[i], usrvars.usrvar_fn[i], fn);
  }
  fn = simplify_function(fn);
  std::string err;
  const int handle = s_createfn(store, fn, standard_variable_list, &err);
  usrvars.usrvar_names.emplace_back(trim(name));
  usrvars.usrvar_fn.push_back(fn);
  usrvars.usrvar_num.push_back(handle);
  return handle;
}

}  // namespace dorun
