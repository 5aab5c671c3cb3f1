// Program-wide run scalars: time, parameters, substep switches and mode flags.
#pragma once

namespace dorun {

struct RunState {
  double t = 0.0;
  double dt = double(0.01f);  // the built-in default is a single-precision constant
  double rkv = 100.0;         // reciprocal kinematic viscosity
  int ti_order = 3;           // velocity time-integration order, 1..3
  int ti_order_s = 3;         // scalar time-integration order, 1..3

  bool pressure_on = true;
  bool diffusion_on = true;
  bool advection_on = true;
  bool high_order_pbc = true;
  int advection_form = 3;  // 1 convective, 2 rotational, 3 skew-symmetric

  bool keep_stepping = true;
  bool initialised = false;

  bool axisymmetric = false;
  bool wvel_active = false;
  bool scalar_active = false;
  bool floq_active = false;
  int nfloq_modes = 0;
  bool isfourier3d = false;
  int nfourier_planes = 0;
  bool freeze_active = false;
  bool reconvel_active = false;
  bool movref_active = false;
  bool rotate_active = false;
  bool axirotate_active = false;
  bool bouss_active = false;
  bool quasi2d_active = false;
  bool lorenz_active = false;
  bool debug_on = false;
};

}  // namespace dorun
