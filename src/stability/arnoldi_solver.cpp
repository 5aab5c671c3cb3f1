// SPDX-License-Identifier: GPL-2.0-or-later
// The real branch's restarted Arnoldi iteration (written once for both branches, in
// arnoldi_iteration.cpp), its reverse-communication entry, the extraction of eigenpairs
// after a run, and the run bundle a driver stores between two operator applications.
#include "stability/arnoldi_solver.hpp"

#include <cblas.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <ostream>

#include "core/binary_io.hpp"
#include "stability/arnoldi_iteration.hpp"
#include "stability/arnoldi_kernels.hpp"
#include "stability/arnoldi_scalar.hpp"
#include "stability/lapack_f77.hpp"
#include "stability/vector_kernels.hpp"

namespace dorun::stability {

using namespace arnoldi_scalar;

// ---------------------------------------------------------------- restarted iteration

void dnaup2(ArpackState& s, int& ido, char bmat, int n, const char* which, int& nev, int& np,
            double tol, double* resid, int ishift, int& mxiter, double* v, int ldv, double* h,
            int ldh, double* ritzr, double* ritzi, double* bounds, double* q, int ldq,
            double* workl, int* ipntr, double* workd, int& info, std::ostream& out) {
  naup2<double>(s, ido, bmat, n, which, nev, np, tol, resid, ishift, mxiter, v, ldv, h, ldh,
                {ritzr, ritzi, bounds}, q, ldq, workl, ipntr, workd, nullptr, info, &out);
}

// ---------------------------------------------------------------- public entry

void report_naup2(std::ostream& out, int info, int np) {
  out << "     ARPACK dnaup2() info = " << info;
  switch (info) {
    case 1:
      out << ": Maximum number of iterations taken.\n"
          << "         All possible eigenvalues of OP has been found. NP returns the number of "
             "converged Ritz values: NP = "
          << np << ".\n";
      break;
    case 2:
      out << ": No shifts could be applied.\n";
      break;
    case -8:
      out << ": Error return from LAPACK eigenvalue calculation; this should never happen.\n";
      break;
    case -9:
      out << ": Starting vector is zero.\n";
      break;
    case -9999:
      out << ": Could not build an Arnoldi factorization.\n"
          << "         Size that was built is returned in NP: NP = " << np << ".\n";
      break;
    default:
      out << ": ***** Unknown error code! Contact Dorun developers. *****\n";
  }
}

void dnaupd(ArpackState& s, int& ido, char bmat, int n, const char* which, int nev, double& tol,
            std::span<double> resid, int ncv, std::span<double> v, int ldv,
            std::span<std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr,
            std::span<double> workd, std::span<double> workl, int& info, std::ostream& out) {
  naupd<double>(s, ido, bmat, n, which, nev, tol, resid, ncv, v, ldv, iparam, ipntr, workd, workl,
                {}, info, &out);
}

// ---------------------------------------------------------------- extraction

namespace {

enum class ProblemType { regulr, shifti, realpt, imagpt };

}  // namespace

int dneupd(bool rvec, char howmny, std::span<Logical> select, std::span<double> dr,
           std::span<double> di, double* z, int ldz, double sigmar, double sigmai,
           std::span<double> workev, char bmat, int n, const char* which, int& nev, double tol,
           std::span<const double> resid, int ncv, double* v, int ldv,
           std::span<const std::int32_t, 11> iparam, std::span<std::int32_t, 14> ipntr,
           std::span<double> workd, std::span<double> workl) {
  const int mode = iparam[6];
  int nconv = iparam[4];
  int ierr = neupd_argument_error(nconv, n, nev, ncv, 1, which, bmat, workl.size(),
                                  3LL * ncv * ncv + 6LL * ncv, rvec, howmny, mode, 4);
  ProblemType type = ProblemType::regulr;
  if (mode == 3)
    type = sigmai == 0.0 ? ProblemType::shifti : ProblemType::realpt;
  else if (mode == 4)
    type = ProblemType::imagpt;
  if (ierr != 0) return ierr;

  // Positions handed over by the iteration; any other layout would index past workl.
  const long long nc = ncv;
  if (ipntr[4] != 1 || ipntr[5] != nc * nc + 1 || ipntr[6] != nc * nc + nc + 1 ||
      ipntr[7] != nc * nc + 2 * nc + 1 || ipntr[13] != 2 * nc * nc + 3 * nc + 1 ||
      std::int64_t(select.size()) < ncv || std::int64_t(workev.size()) < 3 * nc ||
      std::int64_t(workd.size()) < 3LL * n || std::int64_t(resid.size()) < n)
    return arnoldi_info_not_started;

  double* W = workl.data() - 1;  // W[p] is WORKL(p)
  const int ih = ipntr[4], ritzr = ipntr[5], ritzi = ipntr[6], bounds = ipntr[7];
  const int ldh = ncv, ldq = ncv;
  const int iheigr = bounds + ldh, iheigi = iheigr + ldh, ihbds = iheigi + ldh,
            iuptri = ihbds + ldh, invsub = iuptri + ncv * ldh;
  ipntr[8] = iheigr, ipntr[9] = iheigi, ipntr[10] = ihbds, ipntr[11] = iuptri, ipntr[12] = invsub;
  const int irr = ipntr[13] + ncv * ncv, iri = irr + ncv, ibd = iri + ncv;
  const double rnorm = W[ih + 2];
  W[ih + 2] = 0.0;
  auto Qm = [&](int i, int j) -> double& { return W[invsub + (j - 1) * ldq + i - 1]; };
  auto copy_out = [&](const double* src, std::span<double> dst) {
    std::copy(src, src + std::min<std::size_t>(nconv, dst.size()), dst.begin());
  };

  if (!rvec) {
    copy_out(&W[ritzr], dr);
    copy_out(&W[ritzi], di);
    std::copy(&W[ritzr], &W[ritzr] + nconv, &W[iheigr]);
    std::copy(&W[ritzi], &W[ritzi] + nconv, &W[iheigi]);
    std::copy(&W[bounds], &W[bounds] + nconv, &W[ihbds]);
  } else {
    bool reord = false;
    if (select_converged<double>(which, nev, ncv, nconv, tol, {&W[irr], &W[iri], &W[bounds]},
                                 &W[ibd], select, reord) != nconv)
      return -15;

    std::copy(&W[ih], &W[ih] + std::size_t(ncv) * ldh, &W[iuptri]);
    for (int j = 1; j <= ncv; ++j)
      for (int i = 1; i <= ncv; ++i) Qm(i, j) = i == j ? 1.0 : 0.0;
    // The same QR iteration that ordered the Ritz values during the run, so the marks made
    // by that order fall on the right diagonal positions of T.
    dlaqrb_full(ncv, &W[iuptri], ldh, &W[iheigr], &W[iheigi], &W[invsub], ldq, ierr);
    if (ierr != 0) return -8;
    std::vector<int> sel(ncv);
    if (reord) {
      for (int j = 0; j < ncv; ++j) sel[j] = select[j] ? 1 : 0;
      double sc = 0, sep = 0;
      int iwork[1], m = 0;
      const int liwork = 1;
      dtrsen_("N", "V", sel.data(), &ncv, &W[iuptri], &ldh, &W[invsub], &ldq, &W[iheigr],
              &W[iheigi], &m, &sc, &sep, &W[ihbds], &ncv, iwork, &liwork, &ierr, 1, 1);
      nconv = m;
      if (ierr == 1) return 1;
    }
    // A pair cut at position NCONV is closed, so that both of its columns are formed.
    int open = 0;
    for (int j = 1; j <= nconv; ++j)
      if (W[iheigi + j - 1] != 0.0) open = 1 - open;
    if (open == 1 && nconv < ncv) nconv += 1;
    for (int i = 1; i <= ncv; ++i) W[ihbds + i - 1] = Qm(ncv, i);
    if (type == ProblemType::regulr) {
      copy_out(&W[iheigr], dr);
      copy_out(&W[iheigi], di);
    }

    rotate_to_schur_basis(n, ncv, nconv, &W[invsub], ldq, workev.data(), v, ldv, z, ldz, &W[iuptri],
                          ldq, workd.data() + n);
    if (howmny == 'A') {
      for (int j = 1; j <= ncv; ++j) {
        select[j - 1] = j <= nconv;
        sel[j - 1] = j <= nconv ? 1 : 0;
      }
      int m = 0;
      const int ldvl = 1;
      double vl[1];
      dtrevc_("R", "S", sel.data(), &ncv, &W[iuptri], &ldq, vl, &ldvl, &W[invsub], &ldq, &ncv, &m,
              workev.data(), &ierr, 1, 1);
      if (ierr != 0) return -9;
      int iconj = 0;
      for (int j = 1; j <= nconv; ++j) {
        double* col = &Qm(1, j);
        if (W[iheigi + j - 1] == 0.0) {
          const double temp = kern::nrm2(ncv, col);
          kern::scal(ncv, 1.0 / temp, col);
        } else if (iconj == 0) {
          const double temp = dlapy2(kern::nrm2(ncv, col), kern::nrm2(ncv, col + ldq));
          kern::scal(ncv, 1.0 / temp, col);
          kern::scal(ncv, 1.0 / temp, col + ldq);
          iconj = 1;
        } else {
          iconj = 0;
        }
      }
      kern::gemv_t(ncv, nconv, 1.0, &W[invsub], ldq, &W[ihbds], 0.0, workev.data());
      iconj = 0;
      for (int j = 1; j <= nconv; ++j)
        if (W[iheigi + j - 1] != 0.0) {
          if (iconj == 0) {
            workev[j - 1] = dlapy2(workev[j - 1], workev[j]);
            workev[j] = workev[j - 1];
            iconj = 1;
          } else {
            iconj = 0;
          }
        }
      std::copy(workev.begin(), workev.begin() + nconv, &W[ihbds]);
      // Ritz vectors Z <- Z Y through Y = Q2 R2, in place.
      dgeqr2_(&ncv, &nconv, &W[invsub], &ldq, workev.data(), workev.data() + ncv, &ierr);
      dorm2r_("R", "N", &n, &ncv, &nconv, &W[invsub], &ldq, workev.data(), z, &ldz,
              workd.data() + n, &ierr, 1, 1);
      cblas_dtrmm(CblasColMajor, CblasRight, CblasUpper, CblasNoTrans, CblasNonUnit, n, nconv, 1.0,
                  &W[invsub], ldq, z, ldz);
    }
  }

  // Back-transformation by problem type.
  if (type == ProblemType::regulr) {
    if (rvec) kern::scal(ncv, rnorm, &W[ihbds]);
    return 0;
  }
  if (type == ProblemType::shifti) {
    if (rvec) kern::scal(ncv, rnorm, &W[ihbds]);
    for (int k = 1; k <= ncv; ++k) {
      const double temp = dlapy2(W[iheigr + k - 1], W[iheigi + k - 1]);
      if (temp == 0.0 || !std::isfinite(temp)) continue;  // no Ritz data to transform
      W[ihbds + k - 1] = std::abs(W[ihbds + k - 1]) / temp / temp;
    }
    for (int k = 1; k <= ncv; ++k) {
      const double x = W[iheigr + k - 1], y = W[iheigi + k - 1];
      const double temp = dlapy2(x, y);
      if (temp == 0.0 || !std::isfinite(temp)) continue;
      W[iheigr + k - 1] = (x / temp) / temp + sigmar;
      W[iheigi + k - 1] = -((y / temp) / temp) + sigmai;
    }
  }
  copy_out(&W[iheigr], dr);
  copy_out(&W[iheigi], di);
  if (type == ProblemType::shifti && rvec && howmny == 'A') {
    int iconj = 0;
    for (int j = 1; j <= nconv; ++j) {
      const double r = W[iheigr + j - 1], im = W[iheigi + j - 1];
      const double a = Qm(ncv, j), b = j < ncv ? Qm(ncv, j + 1) : 0.0;
      if (im == 0.0) {
        workev[j - 1] = r != 0.0 ? a / r : 0.0;
      } else if (iconj == 0) {
        const double temp = dlapy2(r, im);
        workev[j - 1] = ((a * r + b * im) / temp) / temp;
        if (j < ncv) workev[j] = ((b * r - a * im) / temp) / temp;
        iconj = 1;
      } else {
        iconj = 0;
      }
    }
    cblas_dger(CblasColMajor, n, nconv, 1.0, resid.data(), 1, workev.data(), 1, z, ldz);
  }
  return 0;
}

// ---------------------------------------------------------------- run bundle

void ArnoldiRun::begin(int n_, int nev_, int ncv_, const char* which_, double tol_, int maxiter,
                       std::span<const double> start) {
  n = n_, nev = nev_, ncv = ncv_;
  which = {which_[0], which_[1]};
  bmat = 'I';
  tol = tol_;
  ido = 0;
  iparam = {};
  iparam[0] = 1;  // exact shifts
  iparam[2] = maxiter;
  iparam[3] = 1;
  iparam[6] = 1;
  ipntr = {};
  const std::size_t nn = n > 0 ? std::size_t(n) : 0, nc = ncv > 0 ? std::size_t(ncv) : 0;
  resid.assign(nn, 0.0);
  if (!start.empty())
    std::copy(start.begin(), start.begin() + std::min(start.size(), nn), resid.begin());
  info = start.empty() ? 0 : 1;
  v.assign(nn * nc, 0.0);
  workd.assign(3 * nn, 0.0);
  workl.assign(3 * nc * nc + 6 * nc, 0.0);
}

void ArnoldiRun::step(std::ostream& out) {
  dnaupd(state, ido, bmat, n, which.data(), nev, tol, resid, ncv, v, n, iparam, ipntr, workd, workl,
         info, out);
}

std::span<const double> ArnoldiRun::x() const {
  return {workd.data() + (ipntr[0] - 1), std::size_t(n)};
}
std::span<double> ArnoldiRun::y() {
  return {workd.data() + (ipntr[1] - 1), std::size_t(n)};
}

namespace {

// FNV-1a over every byte of the run, so that a flipped bit anywhere is caught on loading.
struct Fnv {
  std::uint64_t h = 1469598103934665603ULL;
  void add(const void* p, std::size_t k) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < k; ++i) h = (h ^ c[i]) * 1099511628211ULL;
  }
};

class HashWriter {
 public:
  explicit HashWriter(BinaryOut& o) : o_(o) {}
  void bytes(const void* p, std::size_t k) {
    o_.put_bytes(p, k);
    fnv_.add(p, k);
  }
  template <class U>
  void le(U bits) {
    unsigned char b[sizeof(U)];
    for (std::size_t i = 0; i < sizeof(U); ++i) b[i] = static_cast<unsigned char>(bits >> (8 * i));
    bytes(b, sizeof(U));
  }
  void i32(std::int32_t v) { le(std::bit_cast<std::uint32_t>(v)); }
  void f64(double v) { le(std::bit_cast<std::uint64_t>(v)); }
  void array(const std::vector<double>& a) {
    le(static_cast<std::uint64_t>(a.size()));
    for (double x : a) f64(x);
  }
  std::uint64_t hash() const { return fnv_.h; }

 private:
  BinaryOut& o_;
  Fnv fnv_;
};

class HashReader {
 public:
  explicit HashReader(BinaryIn& in) : in_(in) {}
  bool bytes(void* p, std::size_t k) {
    if (!ok_ || in_.remaining() < std::int64_t(k) || !in_.get_bytes(p, k)) return ok_ = false;
    fnv_.add(p, k);
    return true;
  }
  template <class U>
  U le() {
    unsigned char b[sizeof(U)] = {};
    if (!bytes(b, sizeof(U))) return 0;
    U u = 0;
    for (std::size_t i = 0; i < sizeof(U); ++i) u |= U(b[i]) << (8 * i);
    return u;
  }
  std::int32_t i32() { return std::bit_cast<std::int32_t>(le<std::uint32_t>()); }
  double f64() { return std::bit_cast<double>(le<std::uint64_t>()); }
  // Reads an array whose stored length must be `expect`; nothing is allocated before the
  // bytes are known to be there.
  bool array(std::vector<double>& a, std::uint64_t expect) {
    const std::uint64_t len = le<std::uint64_t>();
    if (!ok_ || len != expect) return false;
    if (std::uint64_t(in_.remaining()) / 8 < len) return ok_ = false;
    a.resize(len);
    for (double& x : a) x = f64();
    return ok_;
  }
  bool ok() const { return ok_; }
  std::uint64_t hash() const { return fnv_.h; }

 private:
  BinaryIn& in_;
  Fnv fnv_;
  bool ok_ = true;
};

}  // namespace

void ArnoldiRun::save(BinaryOut& out) const {
  HashWriter w(out);
  w.i32(n), w.i32(nev), w.i32(ncv);
  w.bytes(which.data(), 2);
  w.bytes(&bmat, 1);
  w.f64(tol);
  w.i32(ido), w.i32(info);
  for (auto x : iparam) w.i32(x);
  for (auto x : ipntr) w.i32(x);
  w.array(resid), w.array(v), w.array(workd), w.array(workl);
  BinaryOut rec;
  save_arpack_state(rec, state);
  w.bytes(rec.bytes().data(), rec.bytes().size());
  const std::uint64_t h = w.hash();
  HashWriter tail(out);
  tail.le(h);
}

bool ArnoldiRun::load(BinaryIn& in, std::string& why) {
  HashReader r(in);
  ArnoldiRun t;
  t.n = r.i32(), t.nev = r.i32(), t.ncv = r.i32();
  r.bytes(t.which.data(), 2);
  r.bytes(&t.bmat, 1);
  t.tol = r.f64();
  t.ido = r.i32(), t.info = r.i32();
  for (auto& x : t.iparam) x = r.i32();
  for (auto& x : t.ipntr) x = r.i32();
  if (!r.ok()) {
    why = "the Arnoldi run is truncated";
    return false;
  }
  if (t.n < 1 || t.ncv < 3 || t.ncv > t.n || t.nev < 1 || t.nev > t.ncv - 2 ||
      3LL * t.ncv * t.ncv + 6LL * t.ncv >= (1LL << 31)) {
    why = "the Arnoldi run has impossible sizes (N " + std::to_string(t.n) + ", NEV " +
          std::to_string(t.nev) + ", NCV " + std::to_string(t.ncv) + ")";
    return false;
  }
  const std::uint64_t nn = std::uint64_t(t.n), nc = std::uint64_t(t.ncv);
  if (!r.array(t.resid, nn) || !r.array(t.v, nn * nc) || !r.array(t.workd, 3 * nn) ||
      !r.array(t.workl, 3 * nc * nc + 6 * nc)) {
    why = r.ok() ? "an array of the Arnoldi run has the wrong length"
                 : "the Arnoldi run is truncated";
    return false;
  }
  std::string rec(arpack_state_bytes, '\0');
  if (!r.bytes(rec.data(), rec.size())) {
    why = "the Arnoldi solver state is truncated";
    return false;
  }
  const std::uint64_t computed = r.hash();
  HashReader tail(in);
  const std::uint64_t stored = tail.le<std::uint64_t>();
  if (!tail.ok()) {
    why = "the Arnoldi run is truncated";
    return false;
  }
  if (stored != computed) {
    why = "the Arnoldi run is corrupted (checksum mismatch)";
    return false;
  }
  BinaryIn rs = BinaryIn::from_bytes(rec);
  if (!load_arpack_state(rs, t.state, why)) return false;
  const bool ido_ok = t.ido == -1 || t.ido == 1 || t.ido == 2 || t.ido == 3 || t.ido == 99;
  if (!ido_ok || !is_which(t.which.data()) || (t.bmat != 'I' && t.bmat != 'G')) {
    why = "the Arnoldi run holds an unknown request or problem type";
    return false;
  }
  const long long k = t.ncv;
  if (t.ipntr[4] != 1 || t.ipntr[5] != k * k + 1 || t.ipntr[6] != k * k + k + 1 ||
      t.ipntr[7] != k * k + 2 * k + 1 || t.ipntr[13] != 2 * k * k + 3 * k + 1 ||
      (t.ido != 99 && (t.ipntr[0] < 1 || t.ipntr[0] > 2 * t.n + 1 || t.ipntr[1] < 1 ||
                       t.ipntr[1] > 2 * t.n + 1))) {
    why = "the Arnoldi run's work-array positions do not match its sizes";
    return false;
  }
  if (std::string s = check_arpack_state(t.state, t.n, t.ncv); !s.empty()) {
    why = s;
    return false;
  }
  *this = std::move(t);
  return true;
}

}  // namespace dorun::stability
