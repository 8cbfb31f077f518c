in vec4 feedback_data_1;
in vec4 feedback_data_2;
uniform vec2 mouse;
uniform float time;
uniform vec2 resolution;
out vec4 v_color;
// The path of index i at clock T: per axis 0.2 times the sum over the four time
// factors r of sin(r T + b i + p), b and p the term's index factor and phase.
// A point follows the path of its index on clock 0.3 t (its own path) plus
// the common path, 3.5 times the path of index -1 on clock t.
const vec4 RATE = vec4(1.0, 1.311, 1.4, 1.84);
const vec4 INDEX_X = vec4(0.9553, 1.0, 1.53, 0.76);
const vec4 INDEX_Y = vec4(0.79553, 1.1311, 1.353, 0.476);
const vec4 INDEX_Z = vec4(0.5553, 1.1, 1.23, 0.36);
const vec4 PHASE_X = vec4(0.0);
const vec4 PHASE_Y = vec4(2.1, 2.1, -2.1, -2.1);
const vec4 PHASE_Z = vec4(-2.1, -2.1, 2.1, 2.1);
const float OWN_SCALE = 0.2;
const float COMMON_SCALE = 3.5 * 0.2;
const float OWN_CLOCK = 0.3;
// The pushes look at the moments t + STEP k, k = -10 .. 0. There an angle
// x + r h k (x its value at t, h the clock's step: OWN_CLOCK * STEP for the
// own path, STEP for the common one) has, by angle addition,
//     sin(x + r h k) = sin(x) cos(r h k) + cos(x) sin(r h k),
// where cos(r h k) and sin(r h k) are constants: each of the twelve own
// angles needs its sine and cosine at t once. The common path's angles are
// r t + (p - b) with a constant phase p - b, so again by angle addition
//     sin(r t + (p - b)) = sin(r t) cos(p - b) + cos(r t) sin(p - b),
//     cos(r t + (p - b)) = cos(r t) cos(p - b) - sin(r t) sin(p - b),
// and the sines and cosines of the four r t give all twelve.
// The common path stays inside every push (it moves the spheres under the
// point, differently at each moment) and only the drawn position at t
// leaves it out: own path at t plus the pushes.
const float STEP = 0.05;
const vec4 OWN_STEP = OWN_CLOCK * STEP * RATE;
const vec4 COMMON_STEP = STEP * RATE;
const vec4 COMMON_PHASE_X = PHASE_X - INDEX_X;
const vec4 COMMON_PHASE_Y = PHASE_Y - INDEX_Y;
const vec4 COMMON_PHASE_Z = PHASE_Z - INDEX_Z;
// Scaled sines and cosines of the angles at t: one column per axis, one row
// per time factor. Set once per vertex by main.
mat3x4 ownSin;
mat3x4 ownCos;
mat3x4 commonSin;
mat3x4 commonCos;
// sin(a + p) and cos(a + p) from sin(a) and cos(a).
vec4 sinOfSum(vec4 sinA, vec4 cosA, vec4 p) {
    return sinA * cos(p) + cosA * sin(p);
}
vec4 cosOfSum(vec4 sinA, vec4 cosA, vec4 p) {
    return cosA * cos(p) - sinA * sin(p);
}
// Own plus common path at the moment t + STEP k. A row vector times a
// matrix sums each axis's four terms.
vec3 pathAt(float k) {
    vec4 ownTurn = k * OWN_STEP;
    vec4 commonTurn = k * COMMON_STEP;
    return cos(ownTurn) * ownSin + sin(ownTurn) * ownCos +
        cos(commonTurn) * commonSin + sin(commonTurn) * commonCos;
}
// Out of the sphere of radius 0.5 around the nearest integer point, onto its
// surface where 2 |d| <= lerpEnd, fading to no push at the surface itself.
vec3 push(vec3 pos, float lerpEnd) {
    vec3 d = fract(pos + 0.5) - 0.5;
    float l = 2.0 * length(d);
    float f = 1.0 - smoothstep(lerpEnd, 1.0, l);
    return (-d + d / l) * f;
}
// The push at the earlier moment t + STEP k (k < 0) on the path moved by
// the pushes before it. Called with constant k, so that its turns and its
// fall-off start 2 - e^(-0.1 k) fold into constants.
vec3 pushAt(float k, vec3 ofs) {
    return push(pathAt(k) + ofs, 2.0 - exp(-0.1 * k));
}
void main() {
    float t = 0.20 * time;
    float i = vertexId + 100.0 * sin(vertexId);
    float ownT = OWN_CLOCK * t;
    vec4 ownX = ownT * RATE + i * INDEX_X + PHASE_X;
    vec4 ownY = ownT * RATE + i * INDEX_Y + PHASE_Y;
    vec4 ownZ = ownT * RATE + i * INDEX_Z + PHASE_Z;
    ownSin = OWN_SCALE * mat3x4(sin(ownX), sin(ownY), sin(ownZ));
    ownCos = OWN_SCALE * mat3x4(cos(ownX), cos(ownY), cos(ownZ));
    vec4 sinRT = sin(t * RATE);
    vec4 cosRT = cos(t * RATE);
    commonSin = COMMON_SCALE * mat3x4(sinOfSum(sinRT, cosRT, COMMON_PHASE_X),
                                      sinOfSum(sinRT, cosRT, COMMON_PHASE_Y),
                                      sinOfSum(sinRT, cosRT, COMMON_PHASE_Z));
    commonCos = COMMON_SCALE * mat3x4(cosOfSum(sinRT, cosRT, COMMON_PHASE_X),
                                      cosOfSum(sinRT, cosRT, COMMON_PHASE_Y),
                                      cosOfSum(sinRT, cosRT, COMMON_PHASE_Z));
    vec3 ofs = vec3(0.0);
    ofs += pushAt(-10.0, ofs);
    ofs += pushAt(-9.0, ofs);
    ofs += pushAt(-8.0, ofs);
    ofs += pushAt(-7.0, ofs);
    ofs += pushAt(-6.0, ofs);
    ofs += pushAt(-5.0, ofs);
    ofs += pushAt(-4.0, ofs);
    ofs += pushAt(-3.0, ofs);
    ofs += pushAt(-2.0, ofs);
    ofs += pushAt(-1.0, ofs);
    // The moment t itself, turned by nothing: each axis's four terms summed.
    vec3 own = vec4(1.0) * ownSin;
    ofs += push(own + vec4(1.0) * commonSin + ofs, 0.999);
    vec3 pos = own + ofs;
    pos.yz *= mat2(0.8, 0.6, -0.6, 0.8);
    pos.xz *= mat2(0.8, 0.6, -0.6, 0.8);
    pos.z += 0.7;
    float q = 0.6 / pos.z;
    pos.xy *= q;
    gl_Position = vec4(pos.x, pos.y * resolution.x / resolution.y, 0.1 * pos.z, 1.0);
    gl_PointSize = 1.0 / pos.z;
    float m = max(length(ofs), 1e-9);
    v_color = vec4(abs(ofs) / m * 0.3 + 0.7, 1.0);
}
