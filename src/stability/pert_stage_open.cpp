// SPDX-License-Identifier: GPL-2.0-or-later
// The open sides of the perturbation step and their transposes. An open side holds the
// pressure and leaves every velocity component free; a perturbation can never meet p' = 0
// and du'/dn = 0 together, only the traction -p' n + nu du'/dn = 0 the two give at once.
// Split between the substeps one condition each, the step meets them in a layer of width
// sqrt(nu dt) next to the side and its answers converge at order one half in dt. The sides
// therefore hold the traction at the new level whatever dt: with s = q - d at each
// open-side node, q = n.(grad u~).n and d = div u~ of the velocity u~ the pass reads (the
// levels extrapolated at the step's order, with the pass before's new level after the first),
//   the pressure substep holds p' = nu s on the open-side pressure unknowns (the mean over
//   the element nodes sharing the unknown), and
//   the viscous substep's Neumann term gains the normal flux W s n (r-weighted in
//   axisymmetric runs, W the node's surface weight),
// so that -p' + nu n.du'/dn = 0 holds where the pass's velocity is the new level's. A
// step of one pass at the run's order takes s from the extrapolated levels, then the fixed
// point of s read from its new level alone, s* = s + (I - W)^-1 (s_new - s), and changes
// its new level by the pass's answer to s* - s in the elements with open sides, where s is
// read (open_side_influences; W and the answers per set, order and dt, made once by unit
// passes). A side whose two passes are found unstable and whose influence would take more
// than a run can give it finds that fixed point by passes instead, forward and transposed
// (numerics/open_side_passes.hpp, projection_forward). Below the run's order a step of one
// pass takes one more, the second from the first's new level and the extrapolated levels in
// equal shares (kBeforeShare, the perturbation's share of timeint/open_sides.hpp), which
// brings the answers to the scheme's order. A start's whole and order-2 steps, in passes
// already, take their later passes' terms so; its half steps, of one pass, take theirs
// from the whole step's new level and their own levels before (whole_level_share), so that
// no step of the start takes a pass for the open sides alone.
//
// Every map here is linear in the velocity the pass reads; the transposes are those of
// the mass-matrix inner product (s itself in the plain one).
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "numerics/element_kernels.hpp"
#include "numerics/open_side_influence.hpp"
#include "operators/operators.hpp"
#include "operators/solver_prep.hpp"
#include "operators/spatial_derivs.hpp"
#include "stability/pert_stages.hpp"
#include "timeint/bc_lists.hpp"
#include "timeint/level_history.hpp"
#include "timeint/open_side_costs.hpp"
#include "timeint/open_sides.hpp"
#include "timeint/substep_setup.hpp"
#include "timeint/ti_coeffs.hpp"
#include "timeint/ti_diffusion.hpp"

namespace dorun {

using namespace pert_stage;

namespace {

// The share of the pass before's new level in a later pass's open-side terms, the rest
// from the levels (timeint/open_sides.hpp). The passes approach the step whose terms read
// its own new level (the fixed point a step at the run's order takes at once).
constexpr double kBeforeShare = open_side_second_pass_share(3, OpenSidePasses::perturbation);

// The open sides of the perturbation fields, made at init with the boundary lists.
const OpenSides& sides(const PertStepCall& c) {
  return c.mesh_solve.bc_lists.open_perturbation;
}

// How a set's divergence leaves the plane (OpenSides::traction): d = u_x + v_y - m ws W,
// in axisymmetric runs u_x + v_r + (v - m ws W) / r (W the set's w part as stored, ws its
// sign).
OpenSideDivergence<double> set_divergence(const PertStepCall& c, double ws) {
  return {c.state.axisymmetric, true, -(c.m * ws)};
}

// The velocity the pass reads, node g of a component's levels: the levels extrapolated
// at the step's order, or after the first pass kBeforeShare of the new level of the pass
// before and the rest of the extrapolated levels.
struct Source {
  CSpan x3, x2, x1, x0;
  double b0 = 0.0, b1 = 0.0, b2 = 0.0;
  bool before = false;
  double share = kBeforeShare;  ///< x3's share where `before`
  double at(int g) const {
    const std::size_t i = std::size_t(g);
    const double extrapolated = (b0 * x2[i] + b1 * x1[i]) + b2 * x0[i];
    return before ? share * x3[i] + (1.0 - share) * extrapolated : extrapolated;
  }
};
Source source(const PertLevels& l, int k, int q, bool before) {
  return {l.g[3].col(k), l.g[2].col(k), l.g[1].col(k), l.g[0].col(k),
          kTibeta0[q],   kTibeta1[q],   kTibeta2[q],   before};
}

// The whole step of a start reads, in its later passes, its level before and half its
// pass before's new level: its terms converge to those of the mean of its old and new
// levels, the velocity at the middle of the step. Its half steps take one pass each and
// read the same middle of their own steps from the whole step's new level and their
// levels before (the start level, the first half step's), so that the Richardson
// combination meets the whole step's terms: a quarter of the whole step's level in the
// first, a half in the second.
double whole_level_share(const PertStepCall& c) {
  return c.split != 2 ? 0.0 : c.half == 1 ? 0.25 : 0.5;
}

}  // namespace

bool open_sides_act(const PertStepCall& c) {
  return c.state.pressure_on && c.state.diffusion_on && c.mesh_solve.mesh.ndimension == 2 &&
         !sides(c).empty();
}

namespace {

// A step that could take the fixed point: of one pass at the run's order with open sides.
bool fixed_point_step(const PertStepCall& c) {
  return c.split == 1 && c.q == std::clamp(c.state.ti_order, 1, 3) && start_passes(c) == 1 &&
         open_sides_act(c);
}

std::string field_name(const PertStepCall& c) {
  return "field " + std::to_string(c.k);
}

// The key of the step's influence of component set `set`.
OpenSideInfluence influence_key(const PertStepCall& c, int set) {
  return open_side_key(c.q, c.dt, c.state.rkv, c.mesh_solve.mesh.numbering_generation, c.m, set);
}

}  // namespace

bool open_side_fixed_point(const PertStepCall& c) {
  return c.open_way != OpenSideWay::two_passes && fixed_point_step(c);
}

void choose_open_side_way(PertStepCall& c, bool forward) {
  c.open_way = OpenSideWay::fixed_point;
  if (!fixed_point_step(c)) return;
  PertFields& pf = c.fields.pert;
  if (pf.open_influences.size() < std::size_t(c.k))
    throw std::logic_error("a perturbation field without its open sides' influences");
  // A transposed step is the transpose of the step it answers: of two passes where a side
  // waiting for its build took them, though the build has been made since.
  if (!forward && c.step > 0 && std::size_t(c.k) <= pf.open_ways.size())
    if (const auto way = pf.open_ways[std::size_t(c.k - 1)].way(c.step - 1)) {
      c.open_way = *way;
      return;
    }
  OpenSideInfluences& kept = pf.open_influences[std::size_t(c.k - 1)];
  const OpenSideInfluence key = influence_key(c, 0);
  const auto costs = [&] {
    const MeshData& me = c.mesh_solve.mesh;
    const std::span<const int> nums[4] = {me.global_number_u, me.global_number_v,
                                          me.global_number_w, me.global_number_p};
    OpenSideCosts k =
        open_side_pass_costs(me, c.mesh_solve.ops, c.mesh_solve.solver, c.k, 3, sides(c).el.size(),
                             open_side_local_count(sides(c).elems, std::size_t(me.nperel), nums));
    k.copies = c.nsets;
    k.pass_bytes *= c.nsets;
    return k;
  };
  const OpenSideChoice choice = kept.choose(key, costs, forward, {c.state.ahead.now});
  // In a stability analysis a side that waited builds once it is over: its vectors are
  // all images of the two passes' operator. One whose first integration's steps pay for the
  // build (as a run stepping a vector over as many steps from a fresh start would) makes it
  // at its first step at the run's order, so that every integration applies the fixed
  // point's.
  const bool held =
      choice.why == OpenSideWhy::paid && choice.way == OpenSideWay::build && pf.open_builds_held;
  c.open_way = held                               ? OpenSideWay::two_passes
               : choice.way == OpenSideWay::build ? OpenSideWay::fixed_point
                                                  : choice.way;
  // A build is said once made (open_side_influences); the sets are made and refused
  // together.
  if (choice.way != OpenSideWay::build) kept.say(key, field_name(c));
}

namespace pert_stage {

namespace {

// s of the velocity that reads `share` of the new level _G3 (after the first pass, where
// from_before) and the rest of the extrapolated levels.
void values(const PertStepCall& c, const SetView& set, bool from_before, double share,
            std::vector<double>& s) {
  const OpenSides& os = sides(c);
  const MeshData& me = c.mesh_solve.mesh;
  const std::size_t np = std::size_t(me.nperel);
  s.assign(os.el.size(), 0.0);
  Source su = source(*set.u, c.k, c.q, from_before), sv = source(*set.v, c.k, c.q, from_before),
         sw = source(*set.w, c.k, c.q, from_before);
  for (Source* x : {&su, &sv, &sw}) x->share = share;
  if (const double whole = whole_level_share(c); whole > 0.0) {
    su.x3 = start_whole_column(c, set, *set.u, 0);
    sv.x3 = start_whole_column(c, set, *set.v, 1);
    sw.x3 = start_whole_column(c, set, *set.w, 2);
    for (Source* x : {&su, &sv, &sw}) {
      x->before = true;
      x->share = whole;
    }
  }
  const Source* src[3] = {&su, &sv, &sw};
  const std::span<const int> gnum[3] = {me.global_number_u, me.global_number_v, me.global_number_w};
  const auto gather = [&](int e, int comp, Span fe) {
    const std::size_t off = std::size_t(e) * np;
    for (std::size_t j = 0; j < np; ++j) fe[j] = src[comp]->at(gnum[comp][off + j]);
  };
  os.tractions<double>(c.mesh_solve.ops.derivs, 2, gather, set_divergence(c, set.wsign), {},
                       std::span(s), c.w.open_scratch);
}

// Its transpose, `later` the share of the new level (or a half step's whole step's), whose
// adjoint goes to `to`, the rest the levels'.
void values_transposed(const PertStepCall& c, int set, double later, PertCotangent* to_later,
                       CSpan a) {
  const MeshData& me = c.mesh_solve.mesh;
  const SolverPrep& sp = c.mesh_solve.solver;
  const ElementDerivatives& d = *c.d;
  const int np = me.nperel;
  const double ws = set == 0 ? 1.0 : -1.0;
  // The levels' share, then the pass before's (or a half step's whole step's).
  std::array<PertCotangent*, 4> to{};
  const double levels = 1.0 - later;
  std::array<double, 4> beta{levels * kTibeta0[c.q], levels * kTibeta1[c.q], levels * kTibeta2[c.q],
                             later};
  if (levels != 0.0)
    for (std::size_t j = 0; j < 3; ++j) to[j] = &(*c.lev[j])[std::size_t(set)];
  to[3] = to_later;
  // Element by element: the entries' adjoints into those of the derivatives at the nodes,
  // then through the derivatives into the element's values, scattered to the unknowns.
  const auto take = [&](int e, Span ue, Span ve, Span we, Span ux, Span uy, Span vx, Span vy) {
    d.dx.add_transposed(e, ux, ue);
    d.dy.add_transposed(e, uy, ue);
    d.dx.add_transposed(e, vx, ve);
    d.dy.add_transposed(e, vy, ve);
    const std::size_t off = std::size_t(e) * np;
    for (int j = 0; j < np; ++j) {
      const int gu = me.global_number_u[off + j], gv = me.global_number_v[off + j],
                gw = me.global_number_w[off + j];
      for (std::size_t q = 0; q < 4; ++q) {
        if (to[q] == nullptr || beta[q] == 0.0) continue;
        to[q]->u[std::size_t(gu)] += sp.inv_mg_u[std::size_t(gu)] * (beta[q] * ue[j]);
        to[q]->v[std::size_t(gv)] += sp.inv_mg_v[std::size_t(gv)] * (beta[q] * ve[j]);
        to[q]->w[std::size_t(gw)] += sp.inv_mg_w[std::size_t(gw)] * (beta[q] * we[j]);
      }
    }
  };
  const OpenSides& os = sides(c);
  const OpenSideDivergence<double> dv = set_divergence(c, ws);
  os.values_transposed(
      a, [&](std::size_t i, int) { return os.traction_coefficients(i, dv); }, take, c.w.open_elem);
}

}  // namespace

void open_side_values(const PertStepCall& c, const SetView& set, bool from_before,
                      std::vector<double>& s) {
  values(c, set, from_before, kBeforeShare, s);
}

void open_side_values_transposed(const PertStepCall& c, int set, bool from_before, CSpan a,
                                 PertCotangent* before) {
  const double whole = whole_level_share(c);
  if (whole > 0.0)
    values_transposed(c, set, whole, &(*c.whole)[std::size_t(set)], a);
  else
    values_transposed(c, set, from_before ? kBeforeShare : 0.0, from_before ? before : nullptr, a);
}

void take_open_side_adjoint(const PertStepCall& c, const PassCall& pass, CSpan a) {
  if (pass.open_adjoint == nullptr) {
    open_side_values_transposed(c, pass.set, pass.open_from_before, a, pass.before);
    return;
  }
  std::vector<double>& to = *pass.open_adjoint;
  if (to.size() != a.size())
    throw std::logic_error("an open side's adjoint of another size than the side's terms");
  for (std::size_t i = 0; i < a.size(); ++i) to[i] += a[i];
}

void open_side_values_of_new_level(const PertStepCall& c, const SetView& set,
                                   std::vector<double>& s) {
  values(c, set, true, 1.0, s);
}

void open_side_values_of_new_level_transposed(const PertStepCall& c, int set, CSpan a,
                                              PertCotangent& to) {
  values_transposed(c, set, 1.0, &to, a);
}

CSpan open_side_terms(const PertStepCall& c, const PassCall& pass, const SetView& set) {
  const CSpan given = pass.open_given[std::size_t(set.index)];
  if (!given.empty()) return given;
  open_side_values(c, set, pass.open_from_before, c.w.open_s);
  if (c.open_way == OpenSideWay::two_passes && fixed_point_step(c))
    (pass.open_from_before ? c.w.open_watch_qm : c.w.open_watch_qa)[std::size_t(set.index)] =
        c.w.open_s;
  return c.w.open_s;
}

void watch_open_side_passes(PertStepCall& c) {
  if (c.open_way != OpenSideWay::two_passes || !fixed_point_step(c)) return;
  PertFields& pf = c.fields.pert;
  if (pf.open_influences.size() < std::size_t(c.k)) return;
  // Each set's error and W along it, summed as one of the side's. The second pass took
  // kBeforeShare of the first pass's level and the rest of the estimate's: that level's q
  // follows from the two.
  OpenSideTwoPassSum sum;
  for (int set = 0; set < c.nsets; ++set) {
    const std::vector<double>& qa = c.w.open_watch_qa[std::size_t(set)];
    const std::vector<double>& qm = c.w.open_watch_qm[std::size_t(set)];
    if (qa.empty() || qa.size() != qm.size()) return;
    std::vector<double>& q1 = c.w.open_watch_q1;
    q1.resize(qa.size());
    for (std::size_t i = 0; i < qa.size(); ++i)
      q1[i] = (qm[i] - (1.0 - kBeforeShare) * qa[i]) / kBeforeShare;
    open_side_values_of_new_level(c, set_view(pf, set, c.w), c.w.open_watch_q2);
    sum.add(open_side_two_pass_sign<double>(kBeforeShare, qa, q1, c.w.open_watch_q2));
  }
  if (!sum.any()) return;
  pf.open_influences[std::size_t(c.k - 1)].watch(influence_key(c, 0), c.q, kBeforeShare,
                                                 sum.sign());
}

std::array<Span, 4> open_side_level(const PertStepCall& c, const SetView& set) {
  return {set.u->g[3].col(c.k), set.v->g[3].col(c.k), set.w->g[3].col(c.k), set.p->col(c.k)};
}

// The passes that make the influences start from the field's inputs zeroed: the pass is
// linear, so that its new level is then its answer to s alone, whatever the field held
// (the transposed step makes them from the values the forward fields hold then). The
// inputs, the new level and the pressure are kept and put back after.
std::array<const OpenSideInfluence*, 2> open_side_influences(
    PertStepCall& c, const std::function<void(const PassCall&)>& pass) {
  PertFields& pf = c.fields.pert;
  const MeshData& me = c.mesh_solve.mesh;
  if (pf.open_influences.size() < std::size_t(c.k))
    throw std::logic_error("a perturbation field without its open sides' influences");
  OpenSideInfluences& kept = pf.open_influences[std::size_t(c.k - 1)];
  std::array<OpenSideInfluence, 2> key;
  for (int set = 0; set < c.nsets; ++set) key[std::size_t(set)] = influence_key(c, set);
  std::array<const OpenSideInfluence*, 2> found{};
  const auto find = [&] {
    bool all = true;
    for (int set = 0; set < c.nsets; ++set) {
      found[std::size_t(set)] = kept.find(key[std::size_t(set)]);
      all = all && found[std::size_t(set)] != nullptr;
    }
    return all;
  };
  if (find()) return found;
  std::vector<Span> inputs, outputs;
  for (int set = 0; set < c.nsets; ++set) {
    const SetView sv = set_view(pf, set, c.w);
    PertSetWork& sw = *sv.work;
    for (auto [v, n] : {std::pair{&sw.u_gi, me.nglobal_u},
                        {&sw.v_gi, me.nglobal_v},
                        {&sw.w_gi, me.nglobal_w},
                        {&sw.adv_u, me.nglobal_u},
                        {&sw.adv_v, me.nglobal_v},
                        {&sw.adv_w, me.nglobal_w}}) {
      v->resize(std::size_t(n));
      inputs.push_back(*v);
    }
    if (!sw.u_gi_unweighted.empty()) inputs.push_back(sw.u_gi_unweighted);
    for (PertLevels* l : {sv.u, sv.v, sv.w}) {
      for (int lev = 0; lev < 3; ++lev) inputs.push_back(l->g[std::size_t(lev)].col(c.k));
      outputs.push_back(l->g[3].col(c.k));
    }
    outputs.push_back(sv.p->col(c.k));
  }
  OpenSideHeld<double>& held = c.w.open_held_state;
  held.clear();
  for (const std::vector<Span>* list : {&inputs, &outputs})
    for (const Span x : *list) held.add(x);
  std::array<OpenSideInfluence, 2> made = key;
  std::array<std::vector<double>, 2> s;
  std::array<OpenSideInfluencePart, 2> parts;
  PassCall p = pass_call(c, 0);
  for (int set = 0; set < c.nsets; ++set) {
    const SetView sv = set_view(pf, set, c.w);
    s[std::size_t(set)].assign(sides(c).el.size(), 0.0);
    p.open_given[std::size_t(set)] = s[std::size_t(set)];
    parts[std::size_t(set)] = {
        &made[std::size_t(set)],
        s[std::size_t(set)],
        open_side_level(c, sv),
        {me.global_number_u, me.global_number_v, me.global_number_w, me.global_number_p},
        [&c, sv](std::vector<double>& out) { open_side_values_of_new_level(c, sv, out); }};
  }
  // The field's inputs and levels go back as they were however the passes end: a failure
  // in them ends the step with the flow it found. Where I - W fails the step takes the two
  // passes, now and at every later step at the key.
  kept.build(std::span(made).first(std::size_t(c.nsets)), held, [&] {
    return make_open_side_influences(sides(c).elems, std::size_t(me.nperel),
                                     std::span(parts).first(std::size_t(c.nsets)), [&] {
                                       for (const Span x : inputs)
                                         std::fill(x.begin(), x.end(), 0.0);
                                       pass(p);
                                     });
  });
  kept.say(key[0], field_name(c));
  if (!find()) return {};
  return found;
}

void hold_open_pressure(const PertStepCall& c, CSpan s, Span p) {
  sides(c).hold<double>({}, s, 1.0 / c.state.rkv, p);
}

// With the Poisson problem A p = f solved for the free unknowns F given the held ones D,
// p_F = A_FF^-1 (f_F - A_FD p_D), the adjoint of p_D given that of p (r, in every row) is
// r_D - A_DF A_FF^-1 r_F. Condensed as the solve is (static_condensation.hpp), it is
// r~_D - S_DH z_H with r~ = r_B - sum_e P_e^T (A_bi A_ii^-1)_e r_I,e, S_HD the condensed
// coupling the solve holds and z_H = S_HH^-1 r~_H the boundary part of the transposed
// solution (pz).
void hold_open_pressure_transposed(const PertStepCall& c, CSpan r, CSpan z,
                                   std::vector<double>& a) {
  const OpenSides& os = sides(c);
  const MeshData& me = c.mesh_solve.mesh;
  const CondensedSystem sys =
      condensed_system(me, c.mesh_solve.ops, c.mesh_solve.solver, kVarP, c.k);
  const StatCondSizes& sz = sys.sizes;
  const int nb = sz.nbperel, ni = sz.niperel;
  std::vector<double>& ad = c.w.open_held;
  std::vector<char>& mark = c.w.open_mark;
  ad.assign(std::size_t(me.nglobal_p), 0.0);
  mark.assign(std::size_t(me.nglobal_p), 0);
  for (const int g : os.held_p) {
    mark[std::size_t(g)] = 1;
    ad[std::size_t(g)] = r[std::size_t(g)];
  }
  const auto held = [&](int gp) { return mark[std::size_t(gp)] != 0; };
  if (ni > 0) {
    c.w.open_prod.resize(std::size_t(nb));
    for (int e = 0; e < me.nelem; ++e) {
      const int* map = sys.loc_bmap.data() + std::size_t(e) * nb;
      bool any = false;
      for (int kb = 0; kb < nb && !any; ++kb) any = held(map[kb]);
      if (!any) continue;
      const double* fi[1] = {r.data() + sz.nbndry_glbl + std::size_t(e) * ni};
      condense_element_columns(
          sys.blocks.lc_invli.data() + std::size_t(sys.blocks.block(e)) * nb * ni, nb, ni, fi, 1,
          c.w.open_prod.data(), std::size_t(nb));
      for (int kb = 0; kb < nb; ++kb)
        if (held(map[kb])) ad[std::size_t(map[kb])] -= c.w.open_prod[std::size_t(kb)];
    }
  }
  const CsrMatrix& ahd = *sys.ahd;
  for (int i = 0; i < sz.nmh && i < ahd.nrows(); ++i)
    for (int k = ahd.rowindex[std::size_t(i)]; k < ahd.rowindex[std::size_t(i) + 1]; ++k) {
      const int g = sz.nmh + ahd.col[std::size_t(k)];
      if (held(g)) ad[std::size_t(g)] -= ahd.val[std::size_t(k)] * z[std::size_t(i)];
    }
  a.assign(os.el.size(), 0.0);
  os.hold_transposed(ad, 1.0 / c.state.rkv, a);
}

// The flux W s n (times r in axisymmetric runs) is added to the right-hand side coef M f
// of the solves; f, not mass-weighted, gains it divided by coef M. Held rows take none.
void add_open_flux(const PertStepCall& c, CSpan s, double coef, Span u, Span v) {
  const OpenSides& os = sides(c);
  const MeshData& me = c.mesh_solve.mesh;
  const SolverPrep& sp = c.mesh_solve.solver;
  const CSpan radius = c.state.axisymmetric ? CSpan(me.geom.local_y) : CSpan();
  const int nu = me.var_bmaps.u.nhomog, nv = me.var_bmaps.v.nhomog;
  os.flux<double>(0, s, me.global_number_u, radius, [&](int g, double x) {
    if (g < nu) u[std::size_t(g)] += sp.inv_mg_u[std::size_t(g)] * (x / coef);
  });
  os.flux<double>(1, s, me.global_number_v, radius, [&](int g, double x) {
    if (g < nv) v[std::size_t(g)] += sp.inv_mg_v[std::size_t(g)] * (x / coef);
  });
}

void add_open_flux_transposed(const PertStepCall& c, CSpan au, CSpan av, double coef,
                              std::vector<double>& a) {
  const OpenSides& os = sides(c);
  const MeshData& me = c.mesh_solve.mesh;
  const CSpan radius = c.state.axisymmetric ? CSpan(me.geom.local_y) : CSpan();
  const int nu = me.var_bmaps.u.nhomog, nv = me.var_bmaps.v.nhomog;
  a.assign(os.el.size(), 0.0);
  os.flux_transposed(
      0, me.global_number_u, radius,
      [&](int g) { return g < nu ? au[std::size_t(g)] / coef : 0.0; }, std::span(a));
  os.flux_transposed(
      1, me.global_number_v, radius,
      [&](int g) { return g < nv ? av[std::size_t(g)] / coef : 0.0; }, std::span(a));
}

}  // namespace pert_stage

}  // namespace dorun
