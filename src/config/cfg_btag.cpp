// SPDX-License-Identifier: GPL-2.0-or-later
// The `btag` statement: one boundary condition for the whole velocity ("vel") or for one
// field ("u", "v", "w", "p", "s") of one boundary, packed as a digit of the boundary's
// code, with the function texts of Dirichlet and Neumann conditions compiled and kept.
#include <array>
#include <string>

#include "config/cfg_messages.hpp"
#include "config/cfg_reader.hpp"
#include "mesh/bndry_id.hpp"

namespace dorun {
namespace {

struct FieldForms {
  const char* name;
  BcField field;
  const char* dirichlet;
  const char* neumann;
  const char* periodic;  // nullptr: a periodic code is stored without an echo
  const char* outlet;    // likewise
};

constexpr std::array<FieldForms, 5> kForms = {{
    {"u", BcField::u, ": Dirichlet u-velocity, fn = ", ": Neumann u-velocity, fn = ",
     ": Periodic u-velocity boundary specified", nullptr},
    {"v", BcField::v, ": Dirichlet v-velocity, fn = ", ": Neumann v-velocity, fn = ",
     ": Periodic v-velocity boundary specified", nullptr},
    {"w", BcField::w, ": Dirichlet w-velocity, fn = ", ": Neumann w-velocity, fn = ",
     ": Periodic w-velocity boundary specified", nullptr},
    {"p", BcField::p, ": Dirichlet pressure, fns = ", ": Neumann pressure, fns = ",
     ": Periodic pressure boundary specified", ": Outlet boundary specified for pressure field"},
    {"s", BcField::s, ": Dirichlet scalar, fns = ", ": Neumann scalar, fns = ",
     ": Periodic scalar boundary specified", ": Outlet boundary specified for scalar field"},
}};

std::string bndry_prefix(int b) {
  return "     Bndry " + std::to_string(b);
}

// The velocity group: u, v and w digits set together, three texts for codes 1 and 2.
void btag_vel(CfgReader& r, int b, int c) {
  int& code = r.mesh.bndry_id[b];
  for (BcField f : {BcField::u, BcField::v, BcField::w}) code = set_bndry_digit(code, f, c);
  const bool dirichlet = this_id("vel", "dirichlet", code);
  if (dirichlet || this_id("vel", "neumann", code)) {
    std::array<std::string, 3> fn;
    for (int k = 0; k < 3; ++k) fn[k] = cfg_fn_item(r, k + 5);
    for (auto& f : fn) f = cfg_expand(r, f);
    for (auto& f : fn) f = cfg_simplify(r, f);
    say(bndry_prefix(b) +
        (dirichlet ? ": Dirichlet u,v,(w)-velocity, fns = "
                   : ": Neumann u,v,(w)-velocity, fns = ") +
        fn[0] + " " + fn[1] + " " + fn[2]);
    BndryFns& bf = r.cfg.bndry_fns[b];
    const BcField fields[3] = {BcField::u, BcField::v, BcField::w};
    for (int k = 0; k < 3; ++k) {
      const int i = static_cast<int>(fields[k]);
      bf.num[i] = cfg_compile(r, fn[k]);
      bf.fn[i] = fn[k];
    }
    r.isbndrydefined[b] = 1;
  }
  static constexpr std::array<std::pair<const char*, const char*>, 3> kEchoes = {{
      {"symmetry", ": Symmetry boundary specified for u,v,(w)-velocity fields"},
      {"periodic", ": Periodic boundary specified for u,v,(w)-velocity fields"},
      {"outlet", ": Outlet boundary specified for u,v,(w)-velocity fields"},
  }};
  for (const auto& [cond, form] : kEchoes)
    if (this_id("vel", cond, code)) {
      say(bndry_prefix(b) + form);
      r.isbndrydefined[b] = 1;
    }
}

// One field: its digit, one text for codes 1 and 2, and the echoes its form knows.
void btag_field(CfgReader& r, const FieldForms& form, int b, int c) {
  if (form.field == BcField::s) {
    r.state.scalar_active = true;
    r.cfg.scalar_loaded = false;
  }
  int& code = r.mesh.bndry_id[b];
  code = set_bndry_digit(code, form.field, c);
  const bool dirichlet = this_id(form.name, "dirichlet", code);
  if (dirichlet || this_id(form.name, "neumann", code)) {
    std::string fn = cfg_fn_item(r, 5);
    fn = cfg_simplify(r, cfg_expand(r, fn));
    say(bndry_prefix(b) + (dirichlet ? form.dirichlet : form.neumann) + fn);
    BndryFns& bf = r.cfg.bndry_fns[b];
    const int i = static_cast<int>(form.field);
    bf.num[i] = cfg_compile(r, fn);
    bf.fn[i] = fn;
    r.isbndrydefined[b] = 1;
  }
  if (form.periodic && this_id(form.name, "periodic", code)) {
    say(bndry_prefix(b) + form.periodic);
    r.isbndrydefined[b] = 1;
  }
  if (form.outlet && this_id(form.name, "outlet", code)) {
    say(bndry_prefix(b) + form.outlet);
    r.isbndrydefined[b] = 1;
  }
}

void btag_warning(const std::string& text) {
  say("");
  say(text);
  say("");
}

}  // namespace

void btag(CfgReader& r) {
  if (r.input.num_items() < 4) {
    btag_warning(
        "     ***** WARNING: Insufficient parameters supplied to \"btag\" command in Dorun "
        "configuration file. No action taken. *****");
    return;
  }
  const int b = r.input.readi();
  if (b > r.mesh.nbndry) {
    btag_warning(
        "     ***** WARNING: \"btag\" statement ignored - mesh file does not contain a boundary "
        "with ID = " +
        std::to_string(b) + " *****");
    return;
  }
  // Entry 0 is shared by every side on no boundary; it must keep the code 0.
  if (b < 1)
    input_error(r.where(), "\"btag\" boundary number " + std::to_string(b) +
                               " is not a boundary; boundaries are numbered from 1");
  std::string name(trim(r.input.readl()));
  if (name.size() > 80) name.resize(80);
  const int c = r.input.readi();
  const bool known =
      name == "vel" || name == "u" || name == "v" || name == "w" || name == "p" || name == "s";
  // A code outside one digit would spill into the digits of other fields.
  if (known && (c < 1 || c > 5))
    input_error(r.where(), "\"btag\" condition code " + std::to_string(c) +
                               " is not one of 1 (Dirichlet) to 5 (symmetry)");
  // Only Dirichlet and Neumann conditions read functions: three for "vel", one for a field.
  if (known) note_unread_items(r, c == 1 || c == 2 ? (name == "vel" ? 7 : 5) : 4);
  if (name == "vel") return btag_vel(r, b, c);
  for (const auto& form : kForms)
    if (name == form.name) return btag_field(r, form, b, c);
  btag_warning("     ***** WARNING: Variable name \"" + name +
               "\" not recognised in \"btag\" statement in Dorun configuration file. *****");
}

}  // namespace dorun
