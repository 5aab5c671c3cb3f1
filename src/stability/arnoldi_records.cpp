// SPDX-License-Identifier: GPL-2.0-or-later
// Stored form of the Arnoldi solver's state records, and the checks a loaded state must pass
// before the routines may index the caller's arrays with it.
#include "stability/arnoldi_records.hpp"

#include <algorithm>
#include <bit>
#include <sstream>

namespace dorun::stability {

void dstatn(ArpackState& s) {
  s.statn = {};
}

namespace {

void put_l(BinaryOut& o, Logical l) {
  put_i32(o, l.raw);
}

// Reads little-endian fields from a fixed byte buffer.
class Reader {
 public:
  explicit Reader(const unsigned char* p) : p_(p) {}
  std::int32_t i32() {
    std::uint32_t u = 0;
    for (int k = 0; k < 4; ++k) u |= std::uint32_t(p_[k]) << (8 * k);
    p_ += 4;
    return std::bit_cast<std::int32_t>(u);
  }
  double f64() {
    std::uint64_t u = 0;
    for (int k = 0; k < 8; ++k) u |= std::uint64_t(p_[k]) << (8 * k);
    p_ += 8;
    return std::bit_cast<double>(u);
  }
  Logical l() {
    Logical v;
    v.raw = i32();
    return v;
  }
  char c() { return static_cast<char>(*p_++); }

 private:
  const unsigned char* p_;
};

}  // namespace

void save_arpack_state(BinaryOut& o, const ArpackState& s) {
  const auto& g = s.getv0;
  put_l(o, g.first), put_l(o, g.inits), put_l(o, g.orth);
  for (auto v : g.iseed) put_i32(o, v);
  put_i32(o, g.iter), put_f64(o, g.rnorm0);

  const auto& a = s.naitr;
  for (Logical l : {a.first, a.orth1, a.orth2, a.rstart, a.step3, a.step4}) put_l(o, l);
  for (auto v : {a.ierr, a.ipj, a.irj, a.ivj, a.iter, a.itry, a.j}) put_i32(o, v);
  for (auto v : {a.ovfl, a.betaj, a.rnorm1, a.smlnum, a.ulp, a.unfl, a.wnorm}) put_f64(o, v);

  const auto& p = s.napps;
  put_l(o, p.first);
  for (auto v : {p.ovfl, p.smlnum, p.ulp, p.unfl}) put_f64(o, v);

  const auto& u = s.naupd;
  for (auto v : {u.bounds, u.ih, u.iq, u.ishift, u.iupd, u.iw, u.ldh, u.ldq, u.levec, u.mode,
                 u.mxiter, u.nb, u.nev0, u.next, u.np, u.ritzi, u.ritzr, u.ritz})
    put_i32(o, v);

  const auto& m = s.naup2;
  o.put_bytes(m.wprime.data(), 2);
  for (Logical l : {m.cnorm, m.getv0, m.initv, m.update, m.ushift}) put_l(o, l);
  for (auto v : m.kp) put_i32(o, v);
  for (auto v :
       {m.ierr, m.iter, m.j, m.kplusp, m.nconv, m.nevbef, m.nev0, m.np0, m.nptemp, m.numcnv})
    put_i32(o, v);
  for (auto v : {m.rnorm, m.temp, m.eps23}) put_f64(o, v);

  const auto& c = s.statn;
  for (auto v : {c.nopx, c.nbx, c.nrorth, c.nrstrt}) put_i32(o, v);
}

bool load_arpack_state(BinaryIn& in, ArpackState& s, std::string& why) {
  unsigned char buf[arpack_state_bytes];
  const std::int64_t have = in.remaining();
  if (have < std::int64_t(arpack_state_bytes) || !in.get_bytes(buf, arpack_state_bytes)) {
    why = "the Arnoldi solver state is truncated (" +
          std::to_string(std::max<std::int64_t>(have, 0)) + " of " +
          std::to_string(arpack_state_bytes) + " bytes)";
    return false;
  }
  Reader r(buf);
  ArpackState t;
  auto& g = t.getv0;
  g.first = r.l(), g.inits = r.l(), g.orth = r.l();
  for (auto& v : g.iseed) v = r.i32();
  g.iter = r.i32(), g.rnorm0 = r.f64();

  auto& a = t.naitr;
  for (Logical* l : {&a.first, &a.orth1, &a.orth2, &a.rstart, &a.step3, &a.step4}) *l = r.l();
  for (std::int32_t* v : {&a.ierr, &a.ipj, &a.irj, &a.ivj, &a.iter, &a.itry, &a.j}) *v = r.i32();
  for (double* v : {&a.ovfl, &a.betaj, &a.rnorm1, &a.smlnum, &a.ulp, &a.unfl, &a.wnorm})
    *v = r.f64();

  auto& p = t.napps;
  p.first = r.l();
  for (double* v : {&p.ovfl, &p.smlnum, &p.ulp, &p.unfl}) *v = r.f64();

  auto& u = t.naupd;
  for (std::int32_t* v :
       {&u.bounds, &u.ih, &u.iq, &u.ishift, &u.iupd, &u.iw, &u.ldh, &u.ldq, &u.levec, &u.mode,
        &u.mxiter, &u.nb, &u.nev0, &u.next, &u.np, &u.ritzi, &u.ritzr, &u.ritz})
    *v = r.i32();

  auto& m = t.naup2;
  m.wprime[0] = r.c(), m.wprime[1] = r.c();
  for (Logical* l : {&m.cnorm, &m.getv0, &m.initv, &m.update, &m.ushift}) *l = r.l();
  for (auto& v : m.kp) v = r.i32();
  for (std::int32_t* v : {&m.ierr, &m.iter, &m.j, &m.kplusp, &m.nconv, &m.nevbef, &m.nev0, &m.np0,
                          &m.nptemp, &m.numcnv})
    *v = r.i32();
  for (double* v : {&m.rnorm, &m.temp, &m.eps23}) *v = r.f64();

  auto& c = t.statn;
  for (std::int32_t* v : {&c.nopx, &c.nbx, &c.nrorth, &c.nrstrt}) *v = r.i32();
  s = t;
  return true;
}

std::string check_arpack_state(const ArpackState& s, int n, int ncv) {
  std::ostringstream why;
  const auto& u = s.naupd;
  const auto& m = s.naup2;
  const auto& a = s.naitr;
  const long long nc = ncv;
  // The layout the entry routine lays out for this NCV, recomputed and compared.
  const long long ih = 1, ritzr = ih + nc * nc, ritzi = ritzr + nc, bounds = ritzi + nc,
                  iq = bounds + nc, iw = iq + nc * nc, next = iw + nc * nc + 3 * nc;
  if (u.ldh != ncv || u.ldq != ncv || u.ih != ih || u.ritzr != ritzr || u.ritzi != ritzi ||
      u.bounds != bounds || u.iq != iq || u.iw != iw || u.next != next)
    why << "the work-array layout does not belong to " << ncv << " Arnoldi vectors";
  else if (m.kplusp != ncv)
    why << "the factorisation length " << m.kplusp << " is not " << ncv;
  else if (u.nev0 < 1 || u.nev0 > ncv || u.np < 0 || u.np > ncv || m.nev0 < 1 || m.np0 < 1 ||
           m.nev0 + m.np0 != ncv)
    why << "the counts of wanted values and shifts do not fit " << ncv << " vectors";
  else if (u.ishift != 0 && u.ishift != 1)
    why << "the shift strategy " << u.ishift << " is not 0 or 1";
  else if (a.j < 0 || a.j > ncv + 1)
    why << "the factorisation step " << a.j << " lies outside 1.." << ncv;
  else if ((a.ipj != 0 || a.irj != 0 || a.ivj != 0) &&
           (a.ipj != 1 || a.irj != n + 1 || a.ivj != 2 * n + 1))
    why << "the work-vector blocks do not belong to vectors of length " << n;
  else if (a.itry < 0 || a.itry > 4 || a.iter < 0 || a.iter > 2 || s.getv0.iter < 0 ||
           s.getv0.iter > 2)
    why << "a pass counter is out of range";
  else if (m.iter < 0 || m.nconv < 0 || m.nconv > ncv || m.numcnv < 0 || m.numcnv > ncv ||
           m.nptemp < 0 || m.nptemp > ncv || m.nevbef < 0 || m.nevbef > ncv)
    why << "an iteration count is out of range";
  else if (u.mxiter < 0)
    why << "the iteration limit " << u.mxiter << " is negative";
  return why.str();
}

}  // namespace dorun::stability
