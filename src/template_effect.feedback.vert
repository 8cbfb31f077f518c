in vec4 feedback_data_1;
in vec4 feedback_data_2;
out vec4 feedback_data_1_out;
out vec4 feedback_data_2_out;
uniform vec4 uniform_feedback;
uniform vec2 mouse;
uniform float time;
uniform vec2 resolution;
void main() {
    feedback_data_1_out = feedback_data_1;
    feedback_data_1_out.x += 0.01;
    feedback_data_2_out = feedback_data_2;
    gl_Position = vec4(0.0);
}
