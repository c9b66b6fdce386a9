#pragma once

#include <memory>

namespace quorveline {

// Keeps the screens from blanking while a tablet's monitor exists: the X
// screen saver suspended for our connection, and a logind "idle" inhibitor
// when a system bus answers. Released when the object goes.
class AssercaoDeEnergia {
  public:
    // Declares user activity once ("Quorveline Screen: tablet conectado"),
    // then holds the assertion; none when neither part could be taken.
    static std::unique_ptr<AssercaoDeEnergia> manterTelaAcordada();
    ~AssercaoDeEnergia();
    AssercaoDeEnergia(const AssercaoDeEnergia&) = delete;
    AssercaoDeEnergia& operator=(const AssercaoDeEnergia&) = delete;

  private:
    AssercaoDeEnergia(bool protetorSuspenso, int inibidor);
    bool protetorSuspenso_;
    int inibidor_;
};

}  // namespace quorveline
