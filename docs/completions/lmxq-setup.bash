# bash completion for lmxq-setup
_lmxq_setup() {
  local cur prev
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD-1]}
  case $prev in
    -i|--id)
      return ;;
    -r|--run)
      COMPREPLY=($(compgen -W "0 1" -- "$cur"))
      return ;;
  esac
  if [[ $cur == -* ]]; then
    COMPREPLY=($(compgen -W "--id --hide --run --verbose --help --version -i -h -r -V" -- "$cur"))
  fi
}
complete -F _lmxq_setup lmxq-setup
