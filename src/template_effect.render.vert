in vec4 feedback_data_1;
in vec4 feedback_data_2;
uniform vec2 mouse;
uniform float time;
uniform vec2 resolution;
out vec4 v_color;
vec3 posf2(float t, float i) {
    return 0.2 * vec3(
        sin(t + i * 0.9553) + sin(t * 1.311 + i) + sin(t * 1.4 + i * 1.53) + sin(t * 1.84 + i * 0.76),
        sin(t + i * 0.79553 + 2.1) + sin(t * 1.311 + i * 1.1311 + 2.1) +
            sin(t * 1.4 + i * 1.353 - 2.1) + sin(t * 1.84 + i * 0.476 - 2.1),
        sin(t + i * 0.5553 - 2.1) + sin(t * 1.311 + i * 1.1 - 2.1) +
            sin(t * 1.4 + i * 1.23 + 2.1) + sin(t * 1.84 + i * 0.36 + 2.1));
}
vec3 posf0(float t) {
    return 3.5 * posf2(t, -1.0);
}
vec3 posf(float t, float i) {
    return posf2(0.3 * t, i) + posf0(t);
}
vec3 push(float t, float i, vec3 ofs, float lerpEnd) {
    vec3 pos = posf(t, i) + ofs;
    vec3 d = fract(pos + 0.5) - 0.5;
    float l = 2.0 * length(d);
    float f = 1.0 - smoothstep(lerpEnd, 1.0, l);
    return (-d + d / l) * f;
}
void main() {
    float t = 0.20 * time;
    float i = vertexId + 100.0 * sin(vertexId);
    vec3 pos = posf(t, i);
    vec3 ofs = vec3(0.0);
    for (int k = -10; k <= -1; k++) {
        ofs += push(t + 0.05 * float(k), i, ofs, 2.0 - exp(-0.1 * float(k)));
    }
    ofs += push(t, i, ofs, 0.999);
    pos -= posf0(t);
    pos += ofs;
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
