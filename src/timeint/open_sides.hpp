// SPDX-License-Identifier: GPL-2.0-or-later
// Open sides in the splitting scheme: the sides (faces) through which the flow may leave,
// where the pressure is held (a Dirichlet or outlet pressure digit) and every velocity
// component is free (a Neumann or outlet digit, normal gradient g, zero for an outlet).
//
// Taken one condition per substep (the pressure substep the held value P, the viscous
// substep the normal gradient g), the two conditions are met together only by a flow that
// satisfies both. Any other, a mode, a wake at a finite distance, meets them in a layer of
// width sqrt(nu dt) next to the side, where the divergence the splitting leaves is not
// removed: the answers converge at order one half in dt towards those of the traction
// condition -p n + nu du/dn = -P n + nu g the two give together [1, 2].
//
// The sides therefore hold the traction, split between the substeps so that it holds at
// the new level whatever dt. With, at every open-side node,
//   q = n.(du/dn) - n.g - div u
// (u a velocity level, the divergence with v/r in axisymmetric runs, v radial),
//   the pressure substep holds      p = P + nu q    (P 0 for an outlet digit; a pressure
//                                                    unknown shared by elements takes the
//                                                    mean of their q),
//   the viscous substep's gradient  du/dn = g + q n (its tangential part the user's g).
// Subtracting the divergence makes the normal part of the condition that of a
// divergence-free field, n.(du/dn) = -(the divergence along the side), which keeps the
// scheme stable at large nu dt where q alone does not. A pass of the pressure and viscous
// substeps is affine in q, and so is q of its new level: q_new = a + W q, W (nq x nq, the
// side's entries) depending only on the step's order, dt, viscosity and mesh. The base
// flow's step at the run's order makes one pass with q from its estimate of the new level
// (extrapolated at the step's order), then takes the fixed point q* = q + (I - W)^-1
// (q_new - q) and changes the new level (velocity and pressure) by its known answer to
// q* - q in the elements with open sides, where q is read: the levels the next steps
// extrapolate from carry q*, which keeps the step stable for the cost of two evaluations
// of q and a small dense product. W and those answers are made once
// per order and dt from the passes with unit q (timeint/ti_step_base.cpp,
// numerics/open_side_influence.hpp); the perturbation step takes its sides' fixed point
// so too (stability/pert_stage_open.cpp), and so does every SE/Fourier mode
// (timeint/open_side_fixed_point.hpp). Steps below the run's order (a start) make two
// passes: the first takes q from the estimate, the second repeats the pressure and
// viscous substeps from the same intermediate field with q from the first pass's new
// level. Two passes leave f(W) of the estimate's error in the q the levels carry, f(W) =
// W^2 where the second pass's q is the first pass's level's alone; the estimate
// extrapolates that error (3, -3, 1 at third order), and the recursion grows once f's
// values pass 1/2 (at first and second order only past 1). W's eigenvalues are real and lie
// in [-1, 0] on every side measured (outlets and open faces, planar, axisymmetric, 3D,
// SE/Fourier modes, dt 0.001 to 0.1, viscosity 1 to 1/1000), near -1 on sides of many thin
// elements (-0.997 on the outlet of bench/cases/outlet at 40 elements, 10 nodes, where W^2
// at the third order grew by about 1.15 a step at every dt from 0.02 to 0.00125). A second
// pass at the third order therefore takes q from the first pass's level and the estimate
// in the shares s and 1 - s (kOpenSideSecondPassShare): f(W) = W (1 - s + s W), and s is
// the share whose recursion decays fastest over eigenvalues in [-1, 0], its roots at most
// 0.69 in size (stable for eigenvalues from -1.34 to 0.63; at s = 1/2 the roots reach 0.93
// at -1/2, which slowed the decay of a vortex through two open sides to 0.92 a step). The
// perturbation step's later passes take half the pass before's level at every order
// (kOpenSidePerturbationShare). A third pass is worse (W^3's values are negative).
// Where the flow meets both of the user's
// conditions q vanishes to the scheme's order and the step is that of the plain
// conditions; where it meets only the traction, the answers converge at the run's order
// (third for the decaying vortex of tests/cases/taylor_green_open, where the plain
// splitting gave order one half).
//
// References:
// [1] Guermond, J. L., Minev, P. and Shen, J. 2005 Error analysis of pressure-correction
//     schemes for the time-dependent Stokes equations with open boundary conditions. SIAM
//     J. Numer. Anal. 43, 239-258.
// [2] Dong, S. and Shen, J. 2010 An unconditionally stable rotational velocity-correction
//     scheme for incompressible flows. J. Comput. Phys. 229, 7013-7029.
#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "mesh/bndry_id.hpp"
#include "operators/spatial_derivs.hpp"

namespace dorun {

struct BoundaryNormals;
struct MeshData;

/// The share of the first pass's new level in the q a second pass takes at the third order,
/// the rest the estimate's (see above).
inline constexpr double kOpenSideSecondPassShare = 0.588;

/// The share of the pass before's new level in a perturbation field's later passes, at
/// every order. Its passes hold the traction -p' n + nu du'/dn = 0 alone, and taken whole
/// the pass before's level overshoots the step whose terms read its own new level where
/// two open sides meet at a corner and rigid or symmetry sides close the rest (a box open
/// below and to the right, closed above by a symmetry side, grows without bound); half of
/// it damps that, and moves the multipliers of a channel's outlet little.
inline constexpr double kOpenSidePerturbationShare = 0.5;

/// Whose passes a share is for: the base flow's and the SE/Fourier modes', or a
/// perturbation field's.
enum class OpenSidePasses { flow, perturbation };

/// The share of the pass before's new level in the q a later pass of a step of order
/// `order` takes, the rest the estimate's: for the flow the first pass's level alone below
/// the third order, where W^2's recursion is stable, kOpenSideSecondPassShare at it; for a
/// perturbation kOpenSidePerturbationShare.
constexpr double open_side_second_pass_share(int order,
                                             OpenSidePasses whose = OpenSidePasses::flow) {
  if (whose == OpenSidePasses::perturbation) return kOpenSidePerturbationShare;
  return order >= 3 ? kOpenSideSecondPassShare : 1.0;
}

/// q of a second pass: the first pass's q_new (changed in place) mixed with the estimate's
/// q_est at the step's share.
template <class T>
void open_side_second_pass_q(int order, std::span<const T> q_est, std::span<T> q_new) {
  const double share = open_side_second_pass_share(order);
  if (share == 1.0) return;
  for (std::size_t i = 0; i < q_new.size(); ++i)
    q_new[i] = share * q_new[i] + (1.0 - share) * q_est[i];
}

/// True when boundary code `code` leaves u, v (and w when `with_w`) free: a Neumann or
/// outlet digit each.
bool free_velocity(int code, bool with_w);
/// True when it makes an open side: the pressure held (Dirichlet or outlet), the velocity
/// free.
bool open_side(int code, bool with_w);

/// What keeps the plain conditions where two open sides meet at an angle (their pressure
/// unknown on sides of other normals): the element sides (faces) through such a node
/// whole, or the nodes alone. Each kind of field takes the rule measured stable for its
/// step (mesh/open_corners.hpp).
enum class OpenCorners { whole_sides, nodes };

/// Work storage of OpenSides::values (one per concurrent caller): an element's values of
/// the velocity components and their derivatives.
template <class T>
struct OpenSideScratchOf {
  std::vector<T> fe, grad, g;
  std::vector<int> nodes;  ///< an element's entries' local nodes
};
using OpenSideScratch = OpenSideScratchOf<double>;

/// One element of OpenSides::values: its velocity components' values and derivatives at
/// its np nodes.
template <class T>
struct OpenSideElement {
  std::span<const T> fe, grad;
  int np = 0, ndir = 2;
  /// Component c at local node l.
  T value(int c, int l) const { return fe[std::size_t(c * np + l)]; }
  /// d u_c / d x_d at local node l.
  T d(int c, int dd, int l) const { return grad[std::size_t((c * ndir + dd) * np + l)]; }
};

/// The radius at or below which an open side's node lies on the axis: the zero tolerance
/// the axis unknowns are numbered by (the radial masks of operators/element.hpp).
inline constexpr double kOpenSideAxisRadius = double(1e-11f);
/// The size of i k below which a field is of azimuthal number 0, as the perturbation fields
/// take their wavenumber's zero.
inline constexpr double kOpenSideZeroWavenumber = double(1e-11f);

/// How a kind of field's divergence leaves the plane at its open sides: the factor ik of
/// the out-of-plane derivative of its w (i kappa of a SE/Fourier mode, -m ws of a
/// perturbation's stored w part; none for the base flow, whose w, where it has one, is
/// differentiated with u and v), and whether the run is axisymmetric (v / r added).
template <class K>
struct OpenSideDivergence {
  bool axisymmetric = false;
  bool with_w = false;  ///< ik w enters: the element's values hold w as component 2
  K ik{};
};

/// The traction term at an entry as a sum of the coefficients times (u_x, u_y, v_x, v_y,
/// v, w) at its node (planar and axisymmetric meshes), for the transposes.
template <class K>
struct OpenSideCoefs {
  double ux = 0.0, uy = 0.0, vx = 0.0, vy = 0.0, v = 0.0;
  K w{};
};

/// The open sides of one kind of field (the base flow, the perturbation fields, the
/// SE/Fourier modes), made once at init with the boundary lists, and every way they enter
/// a step: the values at their nodes the traction's terms are formed from (and their
/// transpose), the held pressure of the pressure substep (and its transpose) and the flux
/// of the viscous substep (and its transpose). One entry per node of every open side of
/// every element (elements ascending, sides ascending, nodes in side order), so a node on
/// two elements has an entry in each, with that element's trace; nodes that keep the
/// plain conditions (OpenCorners) have none.
struct OpenSides {
  std::vector<int> el;              ///< element-local position e * nperel + l
  std::vector<int> bndry;           ///< boundary number
  std::vector<double> nx, ny, nz;   ///< unit outward normal (nz 0 in 2D)
  std::vector<double> wx, wy, wz;   ///< outward normal times the node's surface weight
  std::vector<int> held;            ///< index into held_p, or -1 where p is free
  std::vector<int> elems;           ///< the elements with open sides, ascending
  std::vector<int> elem_start;      ///< their entries: elem_start[k] .. elem_start[k + 1] - 1
  std::vector<int> held_p;          ///< the held pressure unknowns on open sides
  std::vector<int> held_entry;      ///< an entry through each (its place and boundary)
  std::vector<double> held_weight;  ///< 1 / the number of entries through each
  std::vector<double> y;            ///< the node's y (the radius in axisymmetric runs)
  int nperel = 0;
  bool empty() const { return el.empty(); }

  /// The traction term of the substeps at entry i, from the normal and div_plane that
  /// values() hands its finisher: s = q - d - ng with q = n.(grad u).n, the divergence d =
  /// div_plane u + ik w (planar) or div_plane u + (v + ik w) / r (axisymmetric), and ng =
  /// n.g (0 where the side's gradient is 0). On the axis (r at most kOpenSideAxisRadius) v /
  /// r takes its limit dv/dr, v vanishing there, and off azimuthal number 0 s vanishes: the
  /// pressure varies as r^|m| there.
  template <class T, class K>
  T traction(std::size_t i, int l, T normal, T div, const OpenSideElement<T>& at,
             const OpenSideDivergence<K>& dv, T ng) const;
  /// s[i] = traction() at every entry, of the velocity gather(e, c, span of np values)
  /// gives (as values() takes it; w, component 2, where dv.with_w); ng empty for n.g = 0.
  template <class T, class K, class Gather>
  void tractions(const SpatialDerivs& sd, int ndir, Gather&& gather,
                 const OpenSideDivergence<K>& dv, std::span<const T> ng, std::span<T> s,
                 OpenSideScratchOf<T>& w) const;
  /// The coefficients of traction() at entry i (planar and axisymmetric meshes), ng aside.
  template <class K>
  OpenSideCoefs<K> traction_coefficients(std::size_t i, const OpenSideDivergence<K>& dv) const;
  /// The user's values at the sides at one time, nv of each (one, or one per SE/Fourier
  /// mode, stored value-major: ng[k * entries + i], held[k * held unknowns + h]): ng = n.g at
  /// every entry from the components' Neumann digits (0 for an outlet digit), held = P at
  /// every held unknown from the pressure's Dirichlet digit (0 for an outlet digit).
  /// sample(field, boundary, el) gives the nv values of the field's function of the
  /// boundary at the element-local node el.
  template <class T, class Sample>
  void boundary_values(std::span<const int> bndry_id, int ndir, std::size_t nv, Sample&& sample,
                       std::span<T> ng, std::span<T> held) const;

  /// s[i] = finish(i, l, n.(grad u).n, div_plane u, element) at every entry i (l its
  /// element-local node): the element's ncomp velocity components gathered by
  /// gather(e, c, span of np values), the first ndir of them differentiated. Only the
  /// elements with open sides are visited.
  template <class T, class Gather, class Finish>
  void values(const SpatialDerivs& sd, int ndir, int ncomp, Gather&& gather, Finish&& finish,
              std::span<T> s, OpenSideScratchOf<T>& w) const;
  /// The transpose of a map s[i] = the sum of coefs(i, l) times (u_x, u_y, v_x, v_y, v, w)
  /// at the entry's node (planar and axisymmetric meshes): the adjoint a of s into those of
  /// the element's values and derivatives (np values each, per element; u's zero), handed
  /// with the element to take(e, u, v, w, u_x, u_y, v_x, v_y), which takes the
  /// derivatives' back to the values.
  template <class Coefs, class Take>
  void values_transposed(std::span<const double> a, Coefs&& coefs, Take&& take,
                         std::vector<double>& scratch) const;
  /// The pressure substep's held values: p[held_p[h]] = P[h] + nu * (the mean of s over the
  /// entries through it); P empty for P = 0.
  template <class T>
  void hold(std::span<const T> P, std::span<const T> s, double nu, std::span<T> p) const;
  /// Its transpose in s: a[i] = nu / (the entries through its unknown) times ap at that
  /// unknown (0 at entries whose pressure is free).
  void hold_transposed(std::span<const double> ap, double nu, std::span<double> a) const;
  /// The viscous substep's flux of component dir: add(g, r W n_dir s[i]) at every entry, g
  /// = gnum[el] (r the node's radius when local_y is given, else 1); add skips the held
  /// unknowns.
  template <class T, class Add>
  void flux(int dir, std::span<const T> s, std::span<const int> gnum,
            std::span<const double> local_y, Add&& add) const;
  /// Its transpose: a[i] += r W n_dir b(g) at every entry (b 0 at the held unknowns).
  template <class B>
  void flux_transposed(int dir, std::span<const int> gnum, std::span<const double> local_y, B&& b,
                       std::span<double> a) const;
};

/// Builds `os` for the mesh's open sides (u, v, and w when with_w, free; their pressure
/// numbers from global_number_p), the corners kept plain by `corners`.
void make_open_sides(OpenSides& os, const MeshData& m, const BoundaryNormals& nv, bool with_w,
                     OpenCorners corners);

// ---------------------------------------------------------------------------------------

namespace open_sides_detail {

// The derivatives of one component at the local nodes ls alone (ndir of them per node into g).
inline void gradient_at(const SpatialDerivs& sd, int ndir, int e, std::span<const int> ls,
                        std::span<const double> f, std::span<double> g) {
  grad_at_nodes(sd, e, ls, f, ndir, g);
}

inline void gradient_at(const SpatialDerivs& sd, int ndir, int e, std::span<const int> ls,
                        std::span<const std::complex<double>> f,
                        std::span<std::complex<double>> g) {
  grad_at_nodes_cmplx(sd, e, ls, f, ndir, g);
}

}  // namespace open_sides_detail

template <class T, class Gather, class Finish>
void OpenSides::values(const SpatialDerivs& sd, int ndir, int ncomp, Gather&& gather,
                       Finish&& finish, std::span<T> s, OpenSideScratchOf<T>& w) const {
  const std::size_t np = std::size_t(nperel);
  w.fe.resize(std::size_t(ncomp) * np);
  w.grad.resize(std::size_t(ndir * ndir) * np);
  const OpenSideElement<T> at{w.fe, w.grad, nperel, ndir};
  for (std::size_t k = 0; k + 1 < elem_start.size(); ++k) {
    const int e = elems[k];
    const std::size_t off = std::size_t(e) * np;
    for (int c = 0; c < ncomp; ++c) gather(e, c, std::span<T>(w.fe).subspan(c * np, np));
    // The derivatives at the entries' nodes only (the finishers read no other), the bits
    // of the element's whole gradient there.
    w.nodes.clear();
    for (int i = elem_start[k]; i < elem_start[k + 1]; ++i)
      w.nodes.push_back(int(std::size_t(el[std::size_t(i)]) - off));
    const std::size_t nn = w.nodes.size(), nd = std::size_t(ndir);
    w.g.resize(nn * nd);
    for (int c = 0; c < ndir; ++c) {
      open_sides_detail::gradient_at(sd, ndir, e, w.nodes,
                                     std::span<const T>(w.fe).subspan(c * np, np), w.g);
      for (std::size_t i = 0; i < nn; ++i)
        for (std::size_t d = 0; d < nd; ++d)
          w.grad[(std::size_t(c) * nd + d) * np + std::size_t(w.nodes[i])] = w.g[i * nd + d];
    }
    for (int i = elem_start[k]; i < elem_start[k + 1]; ++i) {
      const std::size_t j = std::size_t(i);
      const int l = int(std::size_t(el[j]) - off);
      const double n[3] = {nx[j], ny[j], nz[j]};
      T normal = 0.0, div = 0.0;
      for (int c = 0; c < ndir; ++c) {
        T dn = 0.0;
        for (int d = 0; d < ndir; ++d) dn += at.d(c, d, l) * n[d];
        normal += n[c] * dn;
        div += at.d(c, c, l);
      }
      s[j] = finish(j, l, normal, div, at);
    }
  }
}

template <class T, class K>
T OpenSides::traction(std::size_t i, int l, T normal, T div, const OpenSideElement<T>& at,
                      const OpenSideDivergence<K>& dv, T ng) const {
  T d = div;
  if (!dv.axisymmetric) {
    if (dv.with_w) d += dv.ik * at.value(2, l);
  } else if (const double r = y[i]; r > kOpenSideAxisRadius) {
    d += (dv.with_w ? at.value(1, l) + dv.ik * at.value(2, l) : at.value(1, l)) / r;
  } else if (dv.with_w && std::abs(dv.ik) > kOpenSideZeroWavenumber) {
    return T(0.0);
  } else {
    d += at.d(1, 1, l);
  }
  return (normal - d) - ng;
}

template <class T, class K, class Gather>
void OpenSides::tractions(const SpatialDerivs& sd, int ndir, Gather&& gather,
                          const OpenSideDivergence<K>& dv, std::span<const T> ng, std::span<T> s,
                          OpenSideScratchOf<T>& w) const {
  values<T>(
      sd, ndir, dv.with_w ? 3 : ndir, gather,
      [&](std::size_t i, int l, T normal, T div, const OpenSideElement<T>& at) {
        return traction(i, l, normal, div, at, dv, ng.empty() ? T(0.0) : ng[i]);
      },
      s, w);
}

template <class K>
OpenSideCoefs<K> OpenSides::traction_coefficients(std::size_t i,
                                                  const OpenSideDivergence<K>& dv) const {
  const double a = nx[i], b = ny[i];
  OpenSideCoefs<K> k{a * a - 1.0, a * b, a * b, b * b - 1.0, 0.0, dv.with_w ? -dv.ik : K{}};
  if (!dv.axisymmetric) return k;
  if (const double r = y[i]; r > kOpenSideAxisRadius) {
    k.v = -1.0 / r;
    k.w = k.w / r;
  } else if (dv.with_w && std::abs(dv.ik) > kOpenSideZeroWavenumber) {
    k = {};
  } else {
    k.vy -= 1.0;
    k.w = K{};
  }
  return k;
}

template <class T, class Sample>
void OpenSides::boundary_values(std::span<const int> bndry_id, int ndir, std::size_t nv,
                                Sample&& sample, std::span<T> ng, std::span<T> held) const {
  constexpr BcField kComp[3] = {BcField::u, BcField::v, BcField::w};
  const std::size_t n = el.size(), nh = held_p.size();
  for (std::size_t i = 0; i < n; ++i) {
    const int code = bndry_id[std::size_t(bndry[i])];
    const double nd[3] = {nx[i], ny[i], nz[i]};
    for (std::size_t k = 0; k < nv; ++k) ng[k * n + i] = T(0.0);
    for (int c = 0; c < ndir; ++c) {
      if (!this_id(kComp[c], BcCond::neumann, code)) continue;
      const auto g = sample(kComp[c], bndry[i], el[i]);
      for (std::size_t k = 0; k < nv; ++k) ng[k * n + i] += nd[c] * g[k];
    }
  }
  for (std::size_t h = 0; h < nh; ++h) {
    const std::size_t i = std::size_t(held_entry[h]);
    if (!this_id(BcField::p, BcCond::dirichlet, bndry_id[std::size_t(bndry[i])])) {
      for (std::size_t k = 0; k < nv; ++k) held[k * nh + h] = T(0.0);
      continue;
    }
    const auto P = sample(BcField::p, bndry[i], el[i]);
    for (std::size_t k = 0; k < nv; ++k) held[k * nh + h] = P[k];
  }
}

template <class Coefs, class Take>
void OpenSides::values_transposed(std::span<const double> a, Coefs&& coefs, Take&& take,
                                  std::vector<double>& scratch) const {
  const std::size_t np = std::size_t(nperel);
  scratch.resize(7 * np);
  const std::span<double> t(scratch);
  const std::span<double> ue = t.first(np), ve = t.subspan(np, np), we = t.subspan(2 * np, np),
                          ux = t.subspan(3 * np, np), uy = t.subspan(4 * np, np),
                          vx = t.subspan(5 * np, np), vy = t.subspan(6 * np, np);
  for (std::size_t k = 0; k + 1 < elem_start.size(); ++k) {
    const int e = elems[k];
    const std::size_t off = std::size_t(e) * np;
    std::fill(t.begin(), t.end(), 0.0);
    for (int i = elem_start[k]; i < elem_start[k + 1]; ++i) {
      const std::size_t j = std::size_t(i);
      const std::size_t l = std::size_t(el[j]) - off;
      const auto c = coefs(j, int(l));
      const double ai = a[j];
      ux[l] += c.ux * ai;
      uy[l] += c.uy * ai;
      vx[l] += c.vx * ai;
      vy[l] += c.vy * ai;
      ve[l] += c.v * ai;
      we[l] += c.w * ai;
    }
    take(e, ue, ve, we, ux, uy, vx, vy);
  }
}

template <class T>
void OpenSides::hold(std::span<const T> P, std::span<const T> s, double nu, std::span<T> p) const {
  for (std::size_t h = 0; h < held_p.size(); ++h) p[std::size_t(held_p[h])] = 0.0;
  for (std::size_t i = 0; i < el.size(); ++i)
    if (const int h = held[i]; h >= 0) p[std::size_t(held_p[std::size_t(h)])] += s[i];
  for (std::size_t h = 0; h < held_p.size(); ++h) {
    T& v = p[std::size_t(held_p[h])];
    v = (P.empty() ? T(0.0) : P[h]) + nu * (v * held_weight[h]);
  }
}

template <class T, class Add>
void OpenSides::flux(int dir, std::span<const T> s, std::span<const int> gnum,
                     std::span<const double> local_y, Add&& add) const {
  const std::vector<double>& w = dir == 0 ? wx : dir == 1 ? wy : wz;
  for (std::size_t i = 0; i < el.size(); ++i) {
    const std::size_t at = std::size_t(el[i]);
    add(gnum[at], (local_y.empty() ? 1.0 : local_y[at]) * (w[i] * s[i]));
  }
}

template <class B>
void OpenSides::flux_transposed(int dir, std::span<const int> gnum, std::span<const double> local_y,
                                B&& b, std::span<double> a) const {
  const std::vector<double>& w = dir == 0 ? wx : dir == 1 ? wy : wz;
  for (std::size_t i = 0; i < el.size(); ++i) {
    const std::size_t at = std::size_t(el[i]);
    a[i] += (local_y.empty() ? 1.0 : local_y[at]) * (w[i] * b(gnum[at]));
  }
}

}  // namespace dorun
